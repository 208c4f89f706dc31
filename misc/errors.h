// The program's error kinds. Every failure is an exception carrying an English
// message, the place it was raised and, where one failure led to another, its cause.
#pragma once

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>

namespace velmora {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message,
                   std::source_location where = std::source_location::current())
        : std::runtime_error(message), where_(where) {}
    Error(const std::string& message, std::exception_ptr cause,
          std::source_location where = std::source_location::current())
        : std::runtime_error(message), where_(where), cause_(std::move(cause)) {}

    // Name of the kind, as shown in logs and crash reports ("ValueError").
    virtual const char* kind() const noexcept { return "Error"; }
    const std::source_location& where() const noexcept { return where_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }
    std::string message() const { return what(); }

private:
    std::source_location where_;
    std::exception_ptr cause_;
};

#define VELMORA_ERROR_KIND(Name, Base)                                   \
    class Name : public Base {                                           \
    public:                                                              \
        using Base::Base;                                                \
        const char* kind() const noexcept override { return #Name; }     \
    }

VELMORA_ERROR_KIND(ValueError, Error);          // bad argument or file content
VELMORA_ERROR_KIND(UnicodeDecodeError, ValueError);
VELMORA_ERROR_KIND(RuntimeError, Error);        // device or environment
VELMORA_ERROR_KIND(IOError, Error);             // file system
VELMORA_ERROR_KIND(FileNotFoundError, IOError);
VELMORA_ERROR_KIND(KeyError, Error);            // a named entry is missing
VELMORA_ERROR_KIND(IndexError, Error);          // an element is missing
VELMORA_ERROR_KIND(AttributeError, Error);      // a record has no field of that name
VELMORA_ERROR_KIND(TypeError, Error);           // wrong kind of argument
VELMORA_ERROR_KIND(MemoryError, Error);         // out of memory
VELMORA_ERROR_KIND(ReusableMemoryNeeded, MemoryError);  // only with what the program keeps for use again
VELMORA_ERROR_KIND(ZeroDivisionError, Error);
VELMORA_ERROR_KIND(OverflowError, Error);        // a number too large for its type
VELMORA_ERROR_KIND(LoadError, Error);           // a module cannot be set up

// Kind name of any exception, for logs and reports.
inline const char* error_kind(const std::exception& e) noexcept {
    if (auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    return "Exception";
}

}  // namespace velmora
