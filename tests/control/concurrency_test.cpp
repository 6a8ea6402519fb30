#include "control/control.h"
#include "control/pairing.h"

#include "desk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sorvanel::control {
namespace {

using testing::Desk;

// One phone's life on its own thread: pair, authenticate, drive, sometimes take control by
// force or move onto the local network with a ticket, and pair again once disconnected.
void phone_life(Desk& desk, const std::string& who, std::atomic<int>& pairings, int steps) {
    Control& control = desk.control;
    PhoneSession record;
    std::string token;
    // A notice route that re-enters the shared state: it would deadlock if it ran under the lock.
    auto route_for = [&control](const std::string& own) -> ReplyFn {
        return [&control, own](const Json&) { control.token_ok(own); };
    };
    for (int step = 0; step < steps; ++step) {
        if (token.empty() || !control.token_ok(token)) {
            desk.pairing.pair_start(who);
            std::optional<std::string> shown;
            {
                auto guard = control.lock();
                shown = desk.pairing.PAIR.code;
            }
            const auto paired = desk.pairing.pair_confirm(shown.value_or(""), who);
            if (!paired)
                continue;
            ++pairings;
            token = *paired;
            Outbox out;
            {
                auto guard = control.lock();
                control.NOTIFY[token] = route_for(token);
                record.held = !control.claim(guard, token, true, out);
            }
            out.deliver();
        }
        control.drive(token, record, route_for(token));
        if (step % 7 == 0)
            control.claim(token, true);
        if (step % 11 == 0) {
            if (auto direct = control.redeem_ticket(control.issue_ticket(token)))
                token = *direct;
        }
    }
}

TEST(Concurrency, PhonesPairDriveAndGetDisconnectedFromManyThreads) {
    Desk desk;
    std::atomic<int> hooks_run = 0;
    desk.control.set_hooks({
        [&] { ++hooks_run; },
        [&] { ++hooks_run; },
        [&] { ++hooks_run; },
        [](double, std::function<void()> task) { task(); },
        [](const std::string&) {},
    });
    std::atomic<int> pairings = 0;
    std::atomic<bool> done = false;

    std::vector<std::thread> threads;
    for (int phone = 0; phone < 4; ++phone)
        threads.emplace_back(phone_life, std::ref(desk), "relay:" + std::to_string(phone),
                             std::ref(pairings), 300);
    std::thread clock_and_mouse([&] {
        while (!done) {
            desk.clock.advance(0.25);
            desk.control.real_moved();
            desk.control.REAL.holds(desk.clock.wall());
            desk.pairing.expire_code();
            std::this_thread::yield();
        }
    });
    std::thread disconnecter([&] {
        for (int round = 0; round < 20; ++round) {
            desk.control.disconnect_all();
            std::this_thread::yield();
        }
    });

    for (auto& thread : threads)
        thread.join();
    disconnecter.join();
    done = true;
    clock_and_mouse.join();

    EXPECT_GT(pairings, 0);
    // Three hooks for each of the 20 disconnections, and the release once more when the real
    // mouse took over (it keeps moving after that, so never again).
    EXPECT_EQ(hooks_run, 61);
    desk.control.disconnect_all();
    EXPECT_THAT(desk.control.TOKENS, ::testing::IsEmpty());
    EXPECT_EQ(desk.stored_tokens(), Json::object());
    EXPECT_EQ(desk.holder(), std::nullopt);
}

} // namespace
} // namespace sorvanel::control
