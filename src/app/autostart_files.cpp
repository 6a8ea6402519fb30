#include "app/autostart_files.h"

#include "common/errors.h"

#include <cstdint>

namespace sorvanel::app {

namespace {

bool valid_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80         ? 1
                             : lead >> 5 == 0x6  ? 2
                             : lead >> 4 == 0xE  ? 3
                             : lead >> 3 == 0x1E ? 4
                                                 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (next >> 6 != 0x2)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Control characters other than tab, line feed and carriage return fit neither XML 1.0 nor a
// desktop entry.
void check_writable(const std::string& path) {
    bool control = false;
    for (char c : path)
        control |= static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    if (control || !valid_utf8(path))
        throw Error(ErrorKind::Value, "chemin illisible pour un fichier de lancement : " + path);
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        // A raw carriage return would be read back as a line feed.
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// An argument of an Exec line, always in double quotes, where a quote, a back quote, a dollar
// sign and a backslash take a backslash; "%" is doubled so that it is not a field code.
std::string exec_argument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
        if (c == '%')
            out += '%';
    }
    return out + "\"";
}

// A value of the string type, whose escapes are undone before the Exec rules apply.
std::string entry_value(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string desktop_entry(const std::string& exec, const std::string& extra) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Sorvanel\n"
           "Comment=Le téléphone devient la souris et le clavier de l'ordinateur\n"
           "Exec=" +
           entry_value(exec) + "\nTerminal=false\n" + extra;
}

} // namespace

std::string launch_agent_plist(const std::string& exe) {
    check_writable(exe);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "\t<key>Label</key>\n"
           "\t<string>app.sorvanel</string>\n"
           "\t<key>ProgramArguments</key>\n"
           "\t<array>\n"
           "\t\t<string>" +
           xml_escaped(exe) +
           "</string>\n"
           "\t\t<string>--hidden</string>\n"
           "\t</array>\n"
           "\t<key>RunAtLoad</key>\n"
           "\t<true/>\n"
           "</dict>\n"
           "</plist>\n";
}

std::string autostart_entry(const std::string& exe) {
    check_writable(exe);
    return desktop_entry(exec_argument(exe) + " --hidden", "X-GNOME-Autostart-enabled=true\n");
}

std::string menu_entry(const std::string& exe, const std::string& icon) {
    check_writable(exe);
    check_writable(icon);
    // KWin grants its fake input and window list only to executables that an application
    // entry names by their absolute path with this key.
    return desktop_entry(exec_argument(exe), "Icon=" + entry_value(icon) +
                                                 "\nCategories=Utility;\n"
                                                 "X-KDE-Wayland-Interfaces=" +
                                                 KDE_WAYLAND_INTERFACES + "\n");
}

} // namespace sorvanel::app
