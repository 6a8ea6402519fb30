#pragma once

#include <string>

namespace sorvanel::ui {

// Whether a typed address, blanks around it ignored, looks like one: something, "@",
// something with a full stop inside, and no blank or second "@" anywhere.
bool mail_address_ok(const std::string& typed);

// The address as typed, without the blanks around it.
std::string trimmed(const std::string& typed);

// Every UTF-8 byte as "%XX" except ASCII letters, digits and "_.-~/".
std::string mail_escape(const std::string& text);

// The message that carries the phone link; `name` is the computer's display name.
std::string mail_body(const std::string& name, const std::string& url);

// "mailto:" link with the subject and body filled in, everything escaped.
std::string mailto_link(const std::string& address, const std::string& name,
                        const std::string& url);

} // namespace sorvanel::ui
