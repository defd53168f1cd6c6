#include "client/lib/lineedit/history_file.h"

#include <ctime>

#include "platform/file/file.h"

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

}  // namespace

std::vector<std::string> ParseHistory(std::string_view body) {
  std::vector<std::string> entries;
  // The entry after the last mark. A flag beside a string, not an optional
  // string: GCC 12 at -O3 takes the optional's string for uninitialised.
  bool in_marked = false;
  std::string marked;
  auto end_marked = [&] {
    if (in_marked && !marked.empty()) entries.push_back(std::move(marked));
    marked.clear();
    in_marked = false;
  };
  while (!body.empty()) {
    size_t feed = body.find('\n');
    std::string_view line = body.substr(0, feed);
    body.remove_prefix(feed == std::string_view::npos ? body.size() : feed + 1);
    if (IsEntryMark(line)) {
      end_marked();
      in_marked = true;
    } else if (in_marked) {
      if (!marked.empty()) marked.push_back('\n');
      marked.append(line);
    } else if (!line.empty()) {
      entries.emplace_back(line);
    }
  }
  end_marked();
  return entries;
}

std::string FormatHistory(const std::vector<std::string>& entries) {
  bool several_lines = false;
  for (const auto& e : entries) several_lines = several_lines || e.find('\n') != std::string::npos;
  const std::string mark = several_lines ? "#" + std::to_string(std::time(nullptr)) + "\n" : "";
  std::string body;
  for (const auto& e : entries) body.append(mark).append(e).push_back('\n');
  return body;
}

std::vector<std::string> ReadHistoryFile(const std::string& path) {
  auto contents = file::ReadFile(path, file::kHistoryLimit);
  if (!contents) return {};
  return ParseHistory(contents->text);
}

Status WriteHistoryFile(const std::string& path, const std::vector<std::string>& entries) {
  return file::WriteFile(path, FormatHistory(entries), {.mode = 0600});
}

}  // namespace cvql::lineedit
