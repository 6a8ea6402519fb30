#pragma once

#include <string>
#include <vector>

namespace sorvanel::input {

// Whose keyboard conventions the slide show programs of a system follow.
enum class KeyLayout { Pc, Mac };

// The keys, as one combination of the key table, that move a slide show through `step`:
// "next", "prev", "start", "end" or "black". Any other step fails with its name.
std::vector<std::string> slide_keys(KeyLayout layout, const std::string& step);

} // namespace sorvanel::input
