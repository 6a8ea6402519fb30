// The mail row's address check and the mailto: link it opens.

#include "ui/mail.h"

#include <gtest/gtest.h>

namespace sorvanel::ui {
namespace {

// Surrounding blanks and tabs are trimmed, and letters outside ASCII pass. Refused are a domain
// with no inner dot ("lea@example", "lea@.", a trailing dot), an empty local part, a blank inside,
// more than one @, and empty or blank input.
TEST(MailAddress, AcceptedAndRefused) {
    struct Case {
        const char* typed;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"lea@example.fr", true},
        {"  lea@example.fr \t", true},
        {"léa.dupont@exemple.fr", true},
        {"lea@example", false},
        {"lea@.", false},
        {"lea@example.", false},
        {"@example.fr", false},
        {"lea dupont@example.fr", false},
        {"lea@exa mple.fr", false},
        {"lea@@example.fr", false},
        {"lea@ex@ample.fr", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mail_address_ok(c.typed), c.ok) << "'" << c.typed << "'";
}

// Each byte outside letters, digits, _ . - ~ and / becomes % and two uppercase hex digits, so é
// gives its two UTF-8 bytes %C3%A9 and a newline gives %0A.
TEST(MailEscape, EveryByteButTheUnreservedAndTheSlash) {
    EXPECT_EQ(mail_escape("aZ09_.-~/"), "aZ09_.-~/");
    EXPECT_EQ(mail_escape("a@b c\n"), "a%40b%20c%0A");
    EXPECT_EQ(mail_escape("é«+#&?=:"), "%C3%A9%C2%AB%2B%23%26%3F%3D%3A");
}

TEST(MailtoLink, AddressSubjectAndBodyEscaped) {
    // The body holds the link unescaped, its own %3A and & included. Escaping happens once, over
    // the whole body, in mailto_link.
    const std::string body = mail_body("Bureau Léa", "https://sorvanel.app/#k=ab&l=1.2.3.4%3A8765");
    EXPECT_EQ(body, "Ouvre ce lien sur ton téléphone pour piloter « Bureau Léa » :\n\n"
                    "https://sorvanel.app/#k=ab&l=1.2.3.4%3A8765\n\n"
                    "Il marche en Wi-Fi comme en 4G. Tape ensuite le code qui s'affiche en haut "
                    "à gauche de l'écran de l'ordinateur.");
    const std::string link = mailto_link("lea@example.fr", "PC", "http://192.168.1.20:8765");
    EXPECT_EQ(link, "mailto:lea%40example.fr?subject=Ton%20lien%20Sorvanel&body=" +
                        mail_escape(mail_body("PC", "http://192.168.1.20:8765")));
    // Inside the link the blank lines and the colon are escaped while the slashes stay, which
    // gives http%3A//.
    EXPECT_NE(link.find("%0A%0Ahttp%3A//192.168.1.20%3A8765%0A%0A"), std::string::npos);
}

} // namespace
} // namespace sorvanel::ui
