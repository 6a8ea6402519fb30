/*
 * Checks a typed mail address and builds the mailto link that carries the phone link: mail_body
 * writes the message, mail_escape percent-encodes address, subject and body byte by byte, and
 * mailto_link joins them.
 */
#include "ui/mail.h"

#include <QRegularExpression>
#include <QString>

namespace sorvanel::ui {

std::string trimmed(const std::string& typed) {
    return QString::fromStdString(typed).trimmed().toStdString();
}

bool mail_address_ok(const std::string& typed) {
    // Unicode white space counts as blank, as the user sees it.
    static const QRegularExpression ADDRESS(
        QRegularExpression::anchoredPattern(R"([^@\s]+@[^@\s]+\.[^@\s]+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return ADDRESS.match(QString::fromStdString(trimmed(typed))).hasMatch();
}

std::string mail_escape(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string escaped;
    // Bytes are read unsigned, so a UTF-8 byte such as 0xC3 splits into 12 and 3 and gives "%C3".
    for (const unsigned char byte : text) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' ||
                           byte == '-' || byte == '~' || byte == '/';
        if (plain) {
            escaped += static_cast<char>(byte);
        } else {
            escaped += '%';
            escaped += HEX[byte >> 4];
            escaped += HEX[byte & 0x0F];
        }
    }
    return escaped;
}

std::string mail_body(const std::string& name, const std::string& url) {
    return "Ouvre ce lien sur ton téléphone pour piloter « " + name + " » :\n\n" + url +
           "\n\nIl marche en Wi-Fi comme en 4G. Tape ensuite le code qui s'affiche en haut à "
           "gauche de l'écran de l'ordinateur.";
}

std::string mailto_link(const std::string& address, const std::string& name,
                        const std::string& url) {
    return "mailto:" + mail_escape(address) + "?subject=" + mail_escape("Ton lien Sorvanel") +
           "&body=" + mail_escape(mail_body(name, url));
}

} // namespace sorvanel::ui
