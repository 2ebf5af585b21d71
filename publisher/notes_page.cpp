/*
 * Keeps the release notes of a service folder in releases/history.json and renders them as the
 * static page releases/index.html. The history is read into a vector, add_notes puts an entry in,
 * and write_notes_page stores both files from that vector. The JSON file is the source; the page
 * is built anew from the entries on each write and is not read back here.
 */
#include "publisher/notes_page.h"

#include <algorithm>
#include <system_error>

#include "platform/path_text.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

// 67,108,864 bytes, the limit handed to read_capped for the history file.
constexpr std::size_t max_history_bytes = 64 << 20;

fs::path releases_folder(const fs::path& service) { return service / "releases"; }

// Quotes are escaped too because the result also goes into an attribute value. Working bytewise is
// fine for UTF-8, whose multi-byte characters contain none of these ASCII bytes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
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
        out += "&#39;";
        break;
      // Dropped so that CRLF ends up as a plain line feed, which the page's pre-wrap style shows
      // as one line break.
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::vector<NotesEntry>> read_notes_history(const fs::path& service) {
  const fs::path file = releases_folder(service) / "history.json";
  auto bytes = read_capped(file, max_history_bytes);
  if (!bytes) {
    // No file yet means no releases yet. Other read errors must fail, or a later write would
    // replace the existing history with a nearly empty one.
    if (bytes.error().is(ErrorKind::not_found)) return std::vector<NotesEntry>{};
    return fail(std::move(bytes).error().context("Could not read " + path_text(file)));
  }
  auto history = parse_notes_history(*bytes);
  if (!history) {
    return fail(Error("Invalid release notes history " + path_text(file))
                    .with_cause(std::move(history).error().text()));
  }
  return std::move(*history);
}

// Versions are compared as exact text. With 3.0.0 and 2.0.0 stored, adding 2.0.0 again replaces it
// in second place, while adding 3.1.0 puts it in front.
void add_notes(std::vector<NotesEntry>& history, NotesEntry entry) {
  const auto same = std::find_if(history.begin(), history.end(), [&](const NotesEntry& e) {
    return e.notes.version == entry.notes.version;
  });
  if (same != history.end())
    *same = std::move(entry);
  else
    history.insert(history.begin(), std::move(entry));
}

std::string notes_page_html(const std::vector<NotesEntry>& history) {
  std::string html =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Vendrel releases</title>\n"
      "<style>\n"
      "body{font-family:Lato,\"Segoe UI\",sans-serif;max-width:46em;margin:2em auto;padding:0 1em;"
      "background:#101814;color:#e8efe9;line-height:1.5}\n"
      "h1{font-weight:700}h2{margin-top:2em;border-bottom:1px solid #2c3b33;padding-bottom:.2em}\n"
      "h3{font-size:.8em;text-transform:uppercase;letter-spacing:.08em;color:#8fb59d;margin-bottom:"
      ".3em}\n"
      ".notes{white-space:pre-wrap}\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<h1>Vendrel releases</h1>\n";
  if (history.empty()) html += "<p>No releases yet.</p>\n";
  for (const NotesEntry& entry : history) {
    const std::string version = escape_html(entry.notes.version);
    // The id gives each release an anchor such as #v3.0.0, unique as long as entries come in
    // through add_notes.
    html += "<article id=\"v" + version + "\">\n<h2>Vendrel " + version + "</h2>\n";
    html += "<section lang=\"en\">\n<h3>English</h3>\n<div class=\"notes\">" +
            escape_html(entry.notes.en) + "</div>\n</section>\n";
    html += "<section lang=\"de\">\n<h3>Deutsch</h3>\n<div class=\"notes\">" +
            escape_html(entry.notes.de) + "</div>\n</section>\n</article>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

Status write_notes_page(const fs::path& service, const std::vector<NotesEntry>& history) {
  const fs::path folder = releases_folder(service);
  std::error_code error;
  // A folder that already exists is no error.
  fs::create_directories(folder, error);
  if (error)
    return fail(Error("Could not create " + path_text(folder)).with_cause(error.message()));
  // The history goes first: if writing the page then fails, the notes are stored and the page can
  // be rebuilt from them.
  VENDREL_TRY(write_atomic(folder / "history.json", notes_history_json(history)));
  return write_atomic(folder / "index.html", notes_page_html(history));
}

}  // namespace vendrel
