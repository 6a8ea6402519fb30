#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace sorvanel {

// The kinds under which a failure is written to the log ("KeyError: 'id'").
enum class ErrorKind {
    Value,      // a value of the right type but unusable
    Type,       // a value of the wrong type
    Key,        // a required member is missing
    OS,         // the system refused (files, sockets, random source)
    Timeout,    // a deadline passed
    Connection, // a peer went away or refused
    Runtime,    // anything else
};

const char* error_kind_name(ErrorKind kind);

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

// A missing member, written as the log expects it: KeyError: 'id'.
Error key_error(const std::string& key);

// "Kind: text" for any failure, mapping library exceptions onto the kinds above.
std::string describe(const std::exception& error);
std::string describe(const std::exception_ptr& error);

// Where log lines go; the application's log writer is one.
using LogFn = std::function<void(const std::string&)>;

} // namespace sorvanel
