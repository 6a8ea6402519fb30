#include "rtc/direct.h"
#include "rtc/fingerprint.h"

#include "control/desk.h"
#include "input/fake/fake_backend.h"
#include "playback/playback.h"
#include "rtc/phone.h"
#include "rtc/tunables.h"
#include "support/eventually.h"
#include "support/private_network.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace sorvanel::rtc {
namespace {

using namespace std::chrono_literals;
using control::PhoneSession;
using control::testing::Desk;
using control::testing::LogLines;
using sorvanel::testing::eventually;
using ::testing::HasSubstr;
using testing::PeerPhone;
using testing::Stack;
using Record = std::shared_ptr<PhoneSession>;

std::size_t entries(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// GStreamer elements made and not yet freed since this object was made, as GStreamer's leaks
// tracer (switched on in main) counts them. One at a time.
class LiveElements {
public:
    LiveElements() : tracer_(leaks_tracer()) {
        // The tracer reports what was made and freed since the last checkpoint; the first one
        // here forgets what came before.
        count();
        alive_ = 0;
    }
    long count() {
        GstStructure* checkpoint = nullptr;
        g_signal_emit_by_name(tracer_, "activity-get-checkpoint", &checkpoint);
        alive_ +=
            gst_value_list_get_size(gst_structure_get_value(checkpoint, "objects-created-list"));
        alive_ -=
            gst_value_list_get_size(gst_structure_get_value(checkpoint, "objects-removed-list"));
        gst_structure_free(checkpoint);
        return alive_;
    }

private:
    // Tracking starts once per process: the 1.22 tracer never unlocks after a second start.
    static GstTracer* leaks_tracer() {
        static GstTracer* tracer = [] {
            GstTracer* found = nullptr;
            GList* tracers = gst_tracing_get_active_tracers();
            for (GList* item = tracers; item; item = item->next)
                if (std::string(G_OBJECT_TYPE_NAME(item->data)) == "GstLeaksTracer")
                    found = GST_TRACER(gst_object_ref(item->data));
            g_list_free_full(tracers, gst_object_unref);
            if (!found)
                throw std::runtime_error("the leaks tracer is not active");
            g_signal_emit_by_name(found, "activity-start-tracking");
            return found;
        }();
        return tracer;
    }

    GstTracer* tracer_;
    long alive_ = 0;
};

// What a phone's relay path received from the link: the answers to its offers.
class Replies {
public:
    control::ReplyFn fn() {
        return [this](const Json& message) {
            std::lock_guard lock(mutex_);
            got_.push_back(message);
            arrived_.notify_all();
        };
    }
    std::optional<Json> next(std::chrono::milliseconds deadline = 10s) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, deadline, [&] { return taken_ < got_.size(); }))
            return std::nullopt;
        return got_[taken_++];
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Json> got_;
    std::size_t taken_ = 0;
};

// The direct link with a stand-in for the relay's handler that does what the link relies on:
// commands reach the input backend, pings are answered through the reply it was given.
class DirectLinkTest : public ::testing::Test {
protected:
    explicit DirectLinkTest(std::vector<std::string> stun = {})
        : direct(make(handler(), log.fn(), std::move(stun))) {}
    // A test that stops early must not leave the worker held: the link's end waits for it.
    ~DirectLinkTest() override {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        resumed.notify_all();
    }

    control::SessionHandler handler() {
        return [this](const Json& message, const Record&, const control::ReplyFn& reply) {
            {
                std::lock_guard lock(mutex);
                handled.push_back(message);
            }
            if (message.is_array())
                playback.run_input(message, "");
            else if (message.value("t", "") == "ping")
                reply({{"t", "pong"}, {"i", message.value("i", Json())}});
            else if (message.value("t", "") == "hold") {
                std::unique_lock lock(mutex);
                resumed.wait(lock, [this] { return !holding; });
            }
        };
    }

    // The phone offers, the link answers through the relay path, the channel opens.
    void connect(PeerPhone& phone, const Record& record) {
        direct->offer(phone.offer(), record, replies.fn());
        auto answer = replies.next();
        ASSERT_TRUE(answer);
        ASSERT_EQ((*answer)["t"], "rtc");
        ASSERT_NE((*answer)["sdp"], "");
        phone.answer((*answer)["sdp"]);
        ASSERT_TRUE(phone.wait_open());
        ASSERT_TRUE(eventually([&] { return bool(record->dc_send()); }));
    }

    bool logged(const std::string& line) {
        auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    Desk desk;
    input::FakeBackend inp;
    playback::Playback playback{inp, desk.control, desk.clock, desk.log.fn(),
                                Json{{"lissage", false}}};
    LogLines log;
    Replies replies;
    std::mutex mutex;
    std::vector<Json> handled;
    // While set, {"t":"hold"} keeps the worker busy, as a slow command would.
    bool holding = true;
    std::condition_variable resumed;
    std::unique_ptr<Direct> direct;
};

TEST_F(DirectLinkTest, AnswerCarriesCandidatesAndTheChannelCarriesBothWays) {
    ASSERT_TRUE(direct);
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    direct->offer(phone.offer(), record, replies.fn());
    auto answer = replies.next();
    ASSERT_TRUE(answer);
    std::string sdp = (*answer)["sdp"];
    EXPECT_THAT(sdp, HasSubstr("a=candidate:"));
    EXPECT_THAT(sdp, HasSubstr(sorvanel::testing::host_address()));
    EXPECT_THAT(sdp, ::testing::Not(HasSubstr("127.0.0.1")));
    phone.answer(sdp);
    ASSERT_TRUE(phone.wait_open());
    ASSERT_TRUE(eventually([&] { return bool(record->dc_send()); }));
    EXPECT_TRUE(logged("liaison directe ouverte"));

    phone.send("pas du JSON");
    phone.send_json(Json::array({"m", 5, 0}));
    ASSERT_TRUE(inp.wait_for([](const auto& calls) { return !calls.empty(); }));
    EXPECT_EQ(inp.calls(), std::vector<std::string>{"move 5,0"});
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(handled, std::vector<Json>{Json::array({"m", 5, 0})});
    }
    EXPECT_EQ(record->via(), "direct");

    phone.send_json(Json{{"t", "ping"}, {"i", 7}});
    EXPECT_TRUE(phone.wait_text(R"({"t":"pong","i":7})"));

    // A notice goes out on the channel, compact, with \u escapes.
    record->dc_send()(Json{{"t", "pair"}, {"name", "Bureau de Zoé 🙂"}});
    EXPECT_TRUE(phone.wait_text(R"({"t":"pair","name":"Bureau de Zo\u00e9 \ud83d\ude42"})"));

    phone.close();
    EXPECT_TRUE(eventually([&] { return !record->dc_send(); }, 2s));
    EXPECT_TRUE(
        eventually([&] { return logged("liaison directe fermee (le relais prend le relais)"); }));
}

TEST_F(DirectLinkTest, TheUnorderedChannelDrivesWhileNoticesKeepToTheReliableOne) {
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    connect(phone, record);
    phone.send_motion(Json::array({"m", 3, 0}));
    ASSERT_TRUE(inp.wait_for([](const auto& calls) { return !calls.empty(); }));
    EXPECT_EQ(inp.calls(), std::vector<std::string>{"move 3,0"});
    EXPECT_EQ(record->via(), "direct");

    record->dc_send()(Json{{"t", "free"}});
    const auto notice = phone.wait([](const Json& event) {
        return event.contains("message") || event.contains("motion_message");
    });
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, (Json{{"message", R"({"t":"free"})"}}));
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "liaison directe ouverte"), 1);
}

// Motion that says the reliable channel had taken more than has arrived overtook a message still
// being sent, a click say: it must not move the pointer from under it.
TEST_F(DirectLinkTest, MotionThatOvertookAReliableMessageIsLeftOut) {
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    connect(phone, record);
    const auto after = [](int dx, int reliable_sent) {
        return Json::array({"m", dx, 0, nullptr, nullptr, nullptr, reliable_sent});
    };
    // It claims two reliable messages before it; only one ever comes, whenever it arrives.
    phone.send_motion(after(4, 2));
    phone.send_json(Json{{"t", "ping"}, {"i", 1}});
    ASSERT_TRUE(phone.wait_text(R"({"t":"pong","i":1})"));
    phone.send_motion(after(3, 1));
    ASSERT_TRUE(inp.wait_for([](const auto& calls) { return !calls.empty(); }));
    EXPECT_EQ(inp.calls(), std::vector<std::string>{"move 3,0"});
}

TEST_F(DirectLinkTest, ASecondOfferOfTheSessionReplacesTheFirst) {
    PeerPhone first, second;
    auto record = std::make_shared<PhoneSession>();
    connect(first, record);
    connect(second, record);
    EXPECT_TRUE(first.wait_closed());
    // Long enough for every trace of the first connection to have come and gone.
    std::this_thread::sleep_for(2500ms);
    auto sender = record->dc_send();
    ASSERT_TRUE(sender);
    sender(Json{{"t", "free"}});
    EXPECT_TRUE(second.wait_text(R"({"t":"free"})"));
}

TEST_F(DirectLinkTest, AFifthSessionEvictsTheOldest) {
    std::vector<std::unique_ptr<PeerPhone>> phones;
    std::vector<Record> records;
    for (int i = 0; i < 5; ++i) {
        phones.push_back(std::make_unique<PeerPhone>());
        records.push_back(std::make_shared<PhoneSession>());
    }
    for (int i = 0; i < 5; ++i)
        connect(*phones[i], records[i]);
    EXPECT_TRUE(phones[0]->wait_closed());
    EXPECT_FALSE(records[0]->dc_send());
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(records[i]->dc_send()) << "session " << i;
}

TEST_F(DirectLinkTest, AKilledPhoneLosesItsChannelWithinTwoSeconds) {
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    connect(phone, record);
    phone.kill();
    EXPECT_TRUE(eventually([&] { return !record->dc_send(); }, 2s));
    EXPECT_TRUE(logged("liaison directe fermee (le relais prend le relais)"));
}

TEST_F(DirectLinkTest, RefusedOffersGetAnEmptyAnswerAndLeaveNothingBehind) {
    LiveElements elements;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pas une offre", "ValueError: the offer has no data channel"},
        {"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\n"
         "c=IN IP4 0.0.0.0\r\n",
         "ValueError: the offer has no data channel"},
    };
    for (const auto& [offer, error] : cases) {
        auto record = std::make_shared<PhoneSession>();
        direct->offer(offer, record, replies.fn());
        auto answer = replies.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, (Json{{"t", "rtc"}, {"sdp", ""}}));
        EXPECT_TRUE(logged("direct : invitation refusee (" + error + ")")) << offer;
    }
    EXPECT_EQ(elements.count(), 0);
}

// The offer's sha-256 fingerprint lines, changed as someone on the path would need to: the
// offer reaches the computer sealed, so the fingerprint in it is the real phone's, and a peer
// whose certificate differs is someone else finishing DTLS in the phone's place.
std::string with_fingerprints(const std::string& offer,
                              const std::function<std::string(const std::string&)>& change) {
    std::istringstream lines(offer);
    std::string line, out;
    const std::string prefix = "a=fingerprint:sha-256 ";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0)
            line = change(line);
        if (!line.empty())
            out += line + "\n";
    }
    return out;
}

// The certificate's digest with one digit changed: what a phone of another certificate claims.
std::string altered(const std::string& line) {
    std::string changed = line;
    auto digit = line.find(' ') + 1;
    changed[digit] = changed[digit] == 'A' ? 'B' : 'A';
    return changed;
}

TEST_F(DirectLinkTest, APeerWhoseCertificateIsNotTheOfferedOneNeverDrives) {
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    direct->offer(with_fingerprints(phone.offer(), altered), record, replies.fn());
    auto answer = replies.next();
    ASSERT_TRUE(answer);
    if (!(*answer)["sdp"].get<std::string>().empty()) {
        phone.answer((*answer)["sdp"]);
        if (phone.wait(PeerPhone::has("open"), 5s)) {
            phone.send_json(Json::array({"m", 5, 0}));
            phone.send_json(Json{{"t", "ping"}, {"i", 1}});
        }
    }
    EXPECT_FALSE(inp.wait_for([](const auto& calls) { return !calls.empty(); }, 3s))
        << inp.calls().front();
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(handled.empty()) << handled.front();
    }
    EXPECT_FALSE(record->dc_send());
    EXPECT_TRUE(eventually([&] {
        return logged("direct : liaison refusee (certificat du telephone autre que celui de "
                      "l'offre)");
    }));
}

// The phone relies on its browser to check the answer's fingerprint against the computer's DTLS
// certificate: Chromium, given the answer as it came and then with its digest changed on the way.
TEST_F(DirectLinkTest, ChromiumOpensOnlyWithTheCertificateTheAnswerNames) {
    for (bool alter : {false, true}) {
        PeerPhone phone(Stack::Chromium);
        auto record = std::make_shared<PhoneSession>();
        direct->offer(phone.offer(), record, replies.fn());
        auto answer = replies.next();
        ASSERT_TRUE(answer);
        std::string sdp = (*answer)["sdp"];
        ASSERT_THAT(sdp, HasSubstr("a=fingerprint:sha-256 "));
        phone.answer(alter ? with_fingerprints(sdp, altered) : sdp);
        auto outcome = phone.wait([](const Json& event) {
            return event.contains("open") || event.value("state", "") == "failed";
        });
        ASSERT_TRUE(outcome) << "altered: " << alter;
        EXPECT_EQ(outcome->contains("open"), !alter) << outcome->dump();
        EXPECT_EQ(eventually([&] { return bool(record->dc_send()); }, alter ? 1s : 10s), !alter);
    }
}

TEST_F(DirectLinkTest, AnOfferWithoutASha256FingerprintIsRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"none", ""},
        {"sha-1 only",
         "a=fingerprint:sha-1 1A:31:C8:C2:C5:75:7C:5F:A4:DE:4F:31:09:E7:82:8E:07:6B:CE:86\r"},
    };
    for (const auto& [name, line] : cases) {
        const std::string replacement = line;
        PeerPhone phone;
        auto record = std::make_shared<PhoneSession>();
        direct->offer(
            with_fingerprints(phone.offer(), [&](const std::string&) { return replacement; }),
            record, replies.fn());
        auto answer = replies.next();
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(*answer, (Json{{"t", "rtc"}, {"sdp", ""}})) << name;
    }
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "direct : invitation refusee (ValueError: the offer has no sha-256 "
                         "fingerprint)"),
              2);
}

TEST_F(DirectLinkTest, AFloodWhileTheWorkerIsBusyIsDroppedBeyondTheQueuesBound) {
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    connect(phone, record);
    phone.send_json(Json{{"t", "hold"}});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return handled.size() == 1;
    }));
    const std::size_t flood = MAX_WORK * 4;
    for (std::size_t i = 0; i < flood; ++i)
        phone.send_json(Json::array({"m", 1, 0}));
    // The channel's close follows its messages in order, so once it shows, the link has seen
    // them all.
    ASSERT_TRUE(phone.flush());
    phone.close();
    ASSERT_TRUE(
        eventually([&] { return logged("liaison directe fermee (le relais prend le relais)"); }));
    {
        std::lock_guard lock(mutex);
        holding = false;
    }
    resumed.notify_all();
    auto count = [&] {
        std::lock_guard lock(mutex);
        return handled.size();
    };
    EXPECT_TRUE(eventually([&] { return count() >= 1 + MAX_WORK; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(), 1 + MAX_WORK);
}

TEST_F(DirectLinkTest, AMessageLongerThanTheBoundIsDroppedUnread) {
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    connect(phone, record);
    const Json longest = Json::array({"a", "text", std::string(MAX_MESSAGE - 15, 'x')});
    const Json beyond = Json::array({"a", "text", std::string(MAX_MESSAGE - 14, 'x')});
    ASSERT_EQ(longest.dump().size(), MAX_MESSAGE);
    phone.send_json(beyond);
    phone.send_json(longest);
    phone.send_json(Json{{"t", "ping"}, {"i", 1}});
    ASSERT_TRUE(phone.wait_text(R"({"t":"pong","i":1})"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(handled, (std::vector<Json>{longest, Json{{"t", "ping"}, {"i", 1}}}));
}

TEST_F(DirectLinkTest, CloseAllWithoutPeersDoesNothing) {
    direct->close_all();
    direct->close(std::make_shared<PhoneSession>());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DirectLinkTest, NoThreadDescriptorOrElementLeftAfterFiftyOffersAndCloses) {
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    auto round = [&](int i) {
        connect(phone, record);
        if (i % 2)
            direct->close(record);
        else
            direct->close_all();
        ASSERT_TRUE(phone.wait_closed()) << "round " << i;
        ASSERT_TRUE(eventually([&] { return !record->dc_send(); }));
        phone.again();
    };
    // The first round starts the threads that GStreamer keeps for the process.
    LiveElements elements;
    round(0);
    ASSERT_TRUE(eventually([&] { return elements.count() == 0; }));
    auto threads = entries("/proc/self/task");
    auto descriptors = entries("/proc/self/fd");
    for (int i = 1; i <= 50; ++i) {
        round(i);
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(eventually([&] { return elements.count() == 0; })) << elements.count();
    EXPECT_TRUE(eventually([&] { return entries("/proc/self/task") <= threads; }))
        << entries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_TRUE(eventually([&] { return entries("/proc/self/fd") <= descriptors; }))
        << entries("/proc/self/fd") << " descriptors, " << descriptors << " before";
}

// The phone computes the same digest of its offer (web/tests/unit/direct-link.test.mjs holds this
// value too, computed apart with Python's hashlib) to tell which offer an answer is for.
TEST(OfferDigest, NamesTheOfferAsThePhoneDoes) {
    EXPECT_EQ(offer_digest("v=0 offer a=candidate:host"), "01081bd2ca382666f13919b0aed0687a");
}

class SilentStunTest : public DirectLinkTest, public ::testing::WithParamInterface<std::string> {
protected:
    SilentStunTest() : DirectLinkTest({GetParam()}) {}
};

// Neither a name that cannot be resolved nor a server that never answers holds the answer back:
// it goes out with the host candidates, and the channel opens.
TEST_P(SilentStunTest, TheAnswerGoesOutWithHostCandidates) {
    PeerPhone phone;
    auto record = std::make_shared<PhoneSession>();
    direct->offer(phone.offer(), record, replies.fn());
    auto answer = replies.next(5s);
    ASSERT_TRUE(answer);
    EXPECT_THAT((*answer)["sdp"].get<std::string>(), HasSubstr("typ host"));
    phone.answer((*answer)["sdp"]);
    EXPECT_TRUE(phone.wait_open());
}

INSTANTIATE_TEST_SUITE_P(Servers, SilentStunTest,
                         ::testing::Values("stun.invalid:3478", "10.203.0.99:3478"),
                         [](const auto& info) {
                             return info.index == 0 ? "Unresolvable" : "Silent";
                         });

// Some of the system's GStreamer plugins, by file name; a process that calls only() after making
// it sees those alone, with a registry of its own.
class PluginFolder {
public:
    explicit PluginFolder(const std::vector<std::string>& files) {
        for (const auto& file : files)
            std::filesystem::create_symlink(std::filesystem::path(GST_PLUGINS_DIR) / file,
                                            dir_ / file);
    }
    void only() const {
        setenv("GST_PLUGIN_SYSTEM_PATH_1_0", dir_.path().c_str(), 1);
        unsetenv("GST_PLUGIN_PATH_1_0");
        unsetenv("GST_PLUGIN_PATH");
        setenv("GST_REGISTRY_1_0", (dir_ / "registry.bin").c_str(), 1);
    }

private:
    sorvanel::testing::TempDir dir_;
};

// Without the WebRTC elements the program goes on with the relay alone; each case runs in a
// fresh process whose GStreamer sees only the given plugins.
struct Missing {
    std::string name;
    std::vector<std::string> plugins;
    std::string line;
};

class MissingWebrtcTest : public ::testing::TestWithParam<Missing> {};

TEST_P(MissingWebrtcTest, MakeLogsTheMissingPackageAndGivesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PluginFolder plugins(GetParam().plugins);
    EXPECT_EXIT(
        {
            plugins.only();
            auto direct = make([](const Json&, const Record&, const control::ReplyFn&) {},
                               [](const std::string& line) { std::cerr << line << "\n"; }, {});
            std::exit(direct ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, MissingWebrtcTest,
    ::testing::Values(
        Missing{"NoPluginsBad",
                {},
                "liaison directe indisponible \\(paquet gstreamer1\\.0-plugins-bad absent : "
                "OSError: no element \"webrtcbin\"\\) : relais seulement"},
        Missing{"NoNice",
                {"libgstwebrtc.so", "libgstdtls.so", "libgstsctp.so", "libgstsrtp.so"},
                "liaison directe indisponible \\(paquet gstreamer1\\.0-nice absent : "
                "OSError: no element \"nicesrc\"\\) : relais seulement"},
        Missing{"NoPluginsGood",
                {"libgstwebrtc.so", "libgstdtls.so", "libgstsctp.so", "libgstsrtp.so",
                 "libgstnice.so", "libgstapp.so"},
                "liaison directe indisponible \\(paquet gstreamer1\\.0-plugins-good absent : "
                "OSError: no element \"rtpbin\"\\) : relais seulement"}),
    [](const auto& info) { return info.param.name; });

// The plugins that a portable copy of the program carries, and only those, open both channels
// and carry messages on each: what the Windows zip holds is enough for the direct link.
TEST(PortableCopy, ItsPluginsAloneOpenBothChannels) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::string> files;
    std::istringstream list(sorvanel::testing::read_file(PORTABLE_PLUGINS));
    for (std::string plugin; std::getline(list, plugin);)
        if (!plugin.empty() && plugin[0] != '#')
            files.push_back("libgst" + plugin + ".so");
    const PluginFolder plugins(files);
    EXPECT_EXIT(
        {
            plugins.only();
            std::atomic<bool> moved = false;
            Replies replies;
            auto direct = make(
                [&moved](const Json& message, const Record&, const control::ReplyFn& reply) {
                    if (message.is_array())
                        moved = true;
                    else
                        reply({{"t", "pong"}});
                },
                [](const std::string& line) { std::cerr << line << "\n"; }, {});
            if (!direct)
                std::exit(2);
            PeerPhone phone;
            auto record = std::make_shared<PhoneSession>();
            direct->offer(phone.offer(), record, replies.fn());
            const auto answer = replies.next();
            if (!answer || (*answer)["sdp"] == "")
                std::exit(3);
            phone.answer((*answer)["sdp"]);
            if (!phone.wait_open())
                std::exit(4);
            phone.send_json(Json{{"t", "ping"}});
            phone.send_motion(Json::array({"m", 3, 0}));
            const bool both =
                phone.wait_text(R"({"t":"pong"})") && eventually([&moved] { return moved.load(); });
            std::exit(both ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace sorvanel::rtc

int main(int argc, char** argv) {
    sorvanel::testing::enter_private_network(argc, argv, PRIVATE_NETWORK);
    // Counts the GStreamer elements alive, for the leak test; read only by LiveElements.
    setenv("GST_TRACERS", "leaks(filters=GstElement)", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
