#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a start of the program asks of its window besides showing it: the command line's
// "--open-desktop" (the page opens the desktop as its "Open Velmora" card does) and "--restart"
// (the page arms the restart's confirmation, so that one more click restarts). A second start
// hands them to the running window, whose page gets each as a "velmora:request" event on
// `window`, a CustomEvent whose detail is the request's name: "open-desktop" or "restart".
namespace velmora::shell {

enum class WindowRequest { open_desktop, restart };

// "open-desktop" or "restart".
std::string_view request_name(WindowRequest request);

// The requests of a command line, each once, in the order they first appear; every other
// argument is someone else's or ignored.
std::vector<WindowRequest> window_requests_from(const std::vector<std::string>& args);

// How requests travel from a second start to the running window: their names, one a line.
std::string encode_window_requests(const std::vector<WindowRequest>& requests);
// What a second start sent; a line that names no request (another program's text) is dropped.
std::vector<WindowRequest> decode_window_requests(std::string_view text);

// The script that hands one request to the page.
std::string request_script(WindowRequest request);

}  // namespace velmora::shell
