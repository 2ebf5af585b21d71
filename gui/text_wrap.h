// Line breaking for text the toolkit cannot wrap itself (its multi-line text field shows lines
// as they are), kept apart from the toolkit so the rule is checked as a table.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vendrel::gui {

// `text` broken into lines no wider than `width`, as `measure` gives the width of a text: at
// the last space that still fits (that space becomes the line break), and inside a word that
// is wider than a whole line, between two characters (never inside one). The text's own line
// breaks stay. Every line holds at least one character, however narrow the width.
std::string wrap_text(std::string_view text, float width,
                      const std::function<float(std::string_view)>& measure);

}  // namespace vendrel::gui
