#include "input/unavailable_backend.h"

namespace sorvanel::input {

UnavailableBackend::UnavailableBackend(std::string reason) : reason_(std::move(reason)) {}

void UnavailableBackend::refuse() const {
    throw Error(ErrorKind::OS, "entrees indisponibles : " + reason_);
}

void UnavailableBackend::send_move(double, double) {
    refuse();
}
void UnavailableBackend::send_scroll(double, double) {
    refuse();
}
void UnavailableBackend::combo(const std::vector<std::string>&) {
    refuse();
}
void UnavailableBackend::send_text(const std::string&, const std::function<bool()>&) {
    refuse();
}
Json UnavailableBackend::list_windows() {
    return Json::array();
}
bool UnavailableBackend::watch(std::function<void()>, std::function<void()>, LogFn) {
    return false;
}
bool UnavailableBackend::accessibility_ok(bool) {
    return false;
}
void UnavailableBackend::send_button(const std::string&, bool) {
    refuse();
}
void UnavailableBackend::send_clicks(const std::string&, int) {
    refuse();
}
void UnavailableBackend::alt_tab(int) {
    refuse();
}
bool UnavailableBackend::activate_window(std::int64_t) {
    refuse();
}
void UnavailableBackend::close_window(std::int64_t) {
    refuse();
}
void UnavailableBackend::minimize_window(std::int64_t) {
    refuse();
}

} // namespace sorvanel::input
