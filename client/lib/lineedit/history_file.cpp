#include "client/lib/lineedit/history_file.h"

#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "platform/file/file.h"
#include "platform/strings/escape.h"

namespace cvql::lineedit {

namespace {

// A history entry of several lines (a statement typed over several lines) is
// written in readline's own form with time marks: a line "#<seconds>" starts
// each entry and the lines up to the next mark are its lines. Files without
// marks hold one entry a line.
bool IsEntryMark(std::string_view line) {
  if (line.size() < 2 || line[0] != '#') return false;
  for (char c : line.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A mark with blanks after it, which writing gave one blank more.
bool IsMarkWithBlanks(std::string_view line) {
  return IsEntryMark(line.substr(0, line.find_last_not_of(' ') + 1));
}

std::string_view AsRead(std::string_view line) {
  if (IsMarkWithBlanks(line) && line.ends_with(' ')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<std::string> ParseHistory(std::string_view body) {
  std::vector<std::string> entries;
  // The entry after the last mark. A flag beside a string, not an optional
  // string: GCC 12 at -O3 takes the optional's string for uninitialised.
  bool in_marked = false;
  bool first_line = true;  // of the marked entry: an empty one is a line too
  std::string marked;
  auto end_marked = [&] {
    if (in_marked && !marked.empty()) entries.push_back(std::move(marked));
    marked.clear();
    in_marked = false;
    first_line = true;
  };
  while (!body.empty()) {
    size_t feed = body.find('\n');
    std::string_view line = body.substr(0, feed);
    body.remove_prefix(feed == std::string_view::npos ? body.size() : feed + 1);
    if (IsEntryMark(line)) {
      end_marked();
      in_marked = true;
    } else if (in_marked) {
      if (!std::exchange(first_line, false)) marked.push_back('\n');
      marked.append(AsRead(line));
    } else if (!line.empty()) {
      entries.emplace_back(AsRead(line));
    }
  }
  end_marked();
  return entries;
}

namespace {

// The newest entries that fit within `limit` bytes, each costing its size
// and `extra`; an entry that alone is larger is left out.
template <typename Write>
void NewestWithin(const std::vector<std::string>& entries, size_t limit, size_t extra, Write write) {
  size_t used = 0;
  size_t first = entries.size();
  std::vector<bool> left_out(entries.size(), false);
  while (first > 0) {
    const size_t cost = entries[first - 1].size() + extra;
    if (cost > limit) {
      left_out[--first] = true;
      continue;
    }
    if (cost > limit - used) break;
    used += cost;
    --first;
  }
  for (size_t i = first; i < entries.size(); ++i) {
    if (!left_out[i]) write(entries[i]);
  }
}

// The newest part of a file read from the middle: from its first whole
// entry on. Empty when it holds none.
std::string_view WholeEntries(std::string_view tail) {
  size_t feed = tail.find('\n');
  if (feed == std::string_view::npos) return {};
  tail.remove_prefix(feed + 1);
  // In the marked form the lines before the first mark end an entry whose
  // start was not read.
  for (size_t at = 0; at < tail.size();) {
    size_t end = tail.find('\n', at);
    std::string_view line = tail.substr(at, end == std::string_view::npos ? end : end - at);
    if (IsEntryMark(line)) return tail.substr(at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return tail;  // no mark: one entry a line
}

// A line that would read as a mark ("#12", an agent message, a line of a
// literal) gets a blank after it, which reading takes off again: unchanged,
// it would end the entry before it or vanish. One that has blanks after it
// gets one more, so that it reads back as it was.
std::string AsWritten(const std::string& entry) {
  std::string out;
  for (size_t at = 0;;) {
    const size_t end = entry.find('\n', at);
    const std::string_view line =
        std::string_view(entry).substr(at, end == std::string::npos ? std::string::npos : end - at);
    out.append(line);
    if (IsMarkWithBlanks(line)) out.push_back(' ');
    if (end == std::string::npos) return out;
    out.push_back('\n');
    at = end + 1;
  }
}

}  // namespace

std::string FormatHistory(const std::vector<std::string>& entries, size_t limit) {
  bool marked = false;
  std::vector<std::string> written;
  written.reserve(entries.size());
  for (const auto& e : entries) {
    marked = marked || e.find('\n') != std::string::npos;
    written.push_back(AsWritten(e));
  }
  const std::string mark = marked ? "#" + std::to_string(std::time(nullptr)) + "\n" : "";
  std::string body;
  NewestWithin(written, limit, mark.size() + 1,
               [&](const std::string& e) { body.append(mark).append(e).push_back('\n'); });
  return body;
}

LoadedHistory LoadHistoryFile(const std::string& path) {
  LoadedHistory loaded;
  // One byte more than the limit: whether the part read starts a line.
  auto contents = file::ReadFileTail(path, file::kHistoryLimit + 1);
  if (!contents) {
    const auto* detail = As<file::FileError>(contents.error());
    if (detail != nullptr && detail->kind == file::FileError::Kind::kOther)
      loaded.left_alone = contents.error();
    return loaded;
  }
  std::string_view body = contents->text;
  if (contents->skipped > 0) body = WholeEntries(body);
  loaded.entries = ParseHistory(body);
  std::erase_if(loaded.entries, [](const std::string& e) { return e.find('\0') != std::string::npos; });
  if (contents->skipped > 0 && loaded.entries.empty()) {
    loaded.left_alone = Error(fmt::format("{}: larger than {} MiB, and its last {} MiB hold no whole entry",
                                          strings::EscapeControls(path, false), file::kHistoryLimit >> 20,
                                          file::kHistoryLimit >> 20));
  }
  return loaded;
}

Status WriteHistoryFile(const std::string& path, const std::vector<std::string>& entries) {
  return file::WriteFile(path, FormatHistory(entries, file::kHistoryLimit), {.mode = 0600});
}

}  // namespace cvql::lineedit
