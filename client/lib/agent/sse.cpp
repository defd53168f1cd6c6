/*
 * Reads an agent's server-sent event stream line by line, parses each "data: " line as a JSON
 * event and acts on it by its type. Answer and reasoning deltas go to the console, and the answer
 * text is gathered in streamState. Tool part updates become cyan status lines on standard error. A
 * finished assistant message adds its token counts to the UsageBook once per message id.
 * streamState carries part kinds, remembered tool inputs, the answer and whether a dim reasoning
 * block is open from one event to the next. readSSEEvents returns true only when a session status
 * of idle arrives, and a malformed event is skipped rather than ending the stream.
 */
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "client/lib/agent/agent.h"
#include "platform/json/json.h"
#include "platform/saturate/saturate.h"
#include "platform/strings/escape.h"
#include "platform/strings/strings.h"

namespace cvql::agent {
namespace {

using cvql::json::Member;
using nlohmann::json;

// The longest line ReadLine may return (1 MiB); the static_assert keeps it no larger than
// cvql::json::kMaxMessageBytes.
constexpr size_t kMaxLine = 1u << 20;
static_assert(kMaxLine <= cvql::json::kMaxMessageBytes);

// A cyan status line on standard error about the stream itself.
void Notice(Console& console, std::string_view text) {
  // The CR LF on both sides keeps the notice on its own line even in the middle of an answer, and
  // the escaping shows control characters from the stream instead of acting on them.
  console.Err("\r\n" + std::string(kCyan) + strings::EscapeControls(text) + std::string(kReset) + "\r\n");
}

// Answer or reasoning text from the agent as the console shows it: its
// line feeds (CR LF on the console) and tabs kept (a tab only moves the
// cursor), every other control character escaped.
std::string Shown(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Splits the text at tabs: each piece between tabs is escaped and the tab goes back in raw, so
  // "a\tb\x07" becomes escaped "a", a tab, then escaped "b\x07".
  for (size_t start = 0;;) {
    size_t tab = text.find('\t', start);
    // With no tab left, npos as the length takes the rest of the text; otherwise tab - start is
    // the length of the piece before the tab.
    escaped += strings::EscapeControls(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    escaped += '\t';
    start = tab + 1;
  }
  return escaped;
}

// A member of the wanted kind, or null.
const json* Obj(const json& j, std::string_view name) {
  const json* v = Member(j, name);
  return v && v->is_object() ? v : nullptr;
}

// Text member; false when present with another kind (the event then does
// not decode).
bool Text(const json& j, std::string_view name, std::string& out) {
  // out is cleared first, so a member that is absent but still reported as readable leaves it
  // empty, which the handlers take as not given.
  out.clear();
  return cvql::json::ReadText(j, name, out).has_value();
}

// A count: clamped past the range, and a negative one counts as missing.
bool Count(const json& j, std::string_view name, int64_t& out) {
  // out starts at 0, so an absent count adds nothing; a negative value is raised to 0 (-3 becomes
  // 0), and a value of the wrong kind returns false, which drops the whole event.
  out = 0;
  if (!cvql::json::ReadSaturatedInt(j, name, out)) return false;
  out = std::max<int64_t>(out, 0);
  return true;
}

// Ends an open dim reasoning block by resetting attributes. The CR LF is added only when answer
// text follows, so that text starts on a new line. It does nothing when no block is open, so
// callers may call it before any output.
void CloseReasoning(streamState& state, Console& console, bool with_break) {
  if (!state.reasoningOpen) return;
  console.Out(with_break ? std::string(kReset) + "\r\n" : std::string(kReset));
  state.reasoningOpen = false;
}

// Counts a finished assistant message. A wrongly typed id, role, finish, tokens, count or cost
// drops the event. Only an update with role assistant, a non-empty finish, tokens present and an
// id not yet in seenMsgIDs counts. The id is recorded only after every count has decoded, so a
// malformed update does not block a later well-formed one for the same message.
void OnMessageUpdated(const json& props, UsageBook& book) {
  const json* info = Obj(props, "info");
  if (!info) return;
  std::string id, role, finish;
  if (!Text(*info, "id", id) || !Text(*info, "role", role) || !Text(*info, "finish", finish)) return;
  const json* tokens = Member(*info, "tokens");
  if (tokens && !tokens->is_null() && !tokens->is_object()) return;
  if (role != "assistant" || !tokens || tokens->is_null() || finish.empty() || book.seenMsgIDs.contains(id))
    return;
  // Counts are gathered in add first, so a failure partway through leaves the book unchanged.
  tokenUsage add;
  if (!Count(*tokens, "input", add.input) || !Count(*tokens, "output", add.output) ||
      !Count(*tokens, "reasoning", add.reasoning))
    return;
  // cache is optional, but once present both read and write must decode.
  if (const json* cache = Obj(*tokens, "cache")) {
    if (!Count(*cache, "read", add.cacheRead) || !Count(*cache, "write", add.cacheWrite)) return;
  }
  // A null or absent cost adds 0; a cost that is not a number drops the message, and a negative
  // cost is clamped to 0.
  if (const json* cost = Member(*info, "cost"); cost && !cost->is_null()) {
    if (!cost->is_number()) return;
    add.cost = std::max(cost->get<double>(), 0.0);
  }
  book.seenMsgIDs.insert(id);
  tokenUsage& u = book.usage;
  // Saturating additions, so a total stops at the type's maximum instead of wrapping.
  u.input = saturate::Add(u.input, add.input);
  u.output = saturate::Add(u.output, add.output);
  u.reasoning = saturate::Add(u.reasoning, add.reasoning);
  u.cacheRead = saturate::Add(u.cacheRead, add.cacheRead);
  u.cacheWrite = saturate::Add(u.cacheWrite, add.cacheWrite);
  u.cost = saturate::Add(u.cost, add.cost);
  u.messages = saturate::Add(u.messages, int64_t{1});
}

// The part's kind comes from partTypes as OnPartUpdated recorded it. For a part not yet seen,
// field "reasoning" means reasoning and anything else means text. Text closes any reasoning block
// with a line break, is shown escaped and is appended unescaped to state.answer. Reasoning opens a
// dim block on a new line on its first delta. Deltas of any other kind, such as tool parts, show
// nothing.
void OnDelta(const json& props, streamState& state, Console& console) {
  std::string part_id, field, delta;
  if (!Text(props, "partID", part_id) || !Text(props, "field", field) || !Text(props, "delta", delta)) return;
  if (delta.empty()) return;
  std::string kind;
  if (auto it = state.partTypes.find(part_id); it != state.partTypes.end()) kind = it->second;
  if (kind.empty()) kind = field == "reasoning" ? "reasoning" : "text";
  if (kind == "text") {
    CloseReasoning(state, console, true);
    console.Out(Shown(delta));
    state.answer += delta;
  } else if (kind == "reasoning") {
    // The CR LF and dim prefix come only with the delta that opens the block; later deltas
    // continue the same line.
    std::string text;
    if (!state.reasoningOpen) {
      text = "\r\n" + std::string(kDim);
      state.reasoningOpen = true;
    }
    console.Out(text + Shown(delta));
  }
}

void OnPartUpdated(const json& props, streamState& state, Console& console) {
  const json* part = Obj(props, "part");
  if (!part) return;
  std::string id, type, tool, status;
  if (!Text(*part, "id", id) || !Text(*part, "type", type) || !Text(*part, "tool", tool)) return;
  const json* st = Member(*part, "state");
  const json* input = nullptr;
  if (st && !st->is_null()) {
    if (!st->is_object() || !Text(*st, "status", status)) return;
    input = Member(*st, "input");
    if (input && !input->is_null() && !input->is_object()) return;
  }
  // Parts with an empty id or type are not recorded, so OnDelta falls back to its field rule for
  // them.
  if (!id.empty() && !type.empty()) state.partTypes[id] = type;
  if (type != "tool" || tool == "invalid" || tool == "todowrite") return;
  bool has_input = input && input->is_object() && !input->empty();
  if (has_input && !id.empty()) state.toolInputs[id] = *input;
  const std::string cyan(kCyan), reset(kReset);
  // A status line is one line: its line feeds are shown escaped.
  const std::string name = strings::EscapeControls(tool, false);
  // Statuses other than running, completed and error, such as pending, print nothing. Running
  // closes reasoning without a break because the status line starts with its own CR LF.
  if (status == "running") {
    CloseReasoning(state, console, false);
    // This update's non-empty input is preferred; otherwise the one remembered from an earlier
    // update of the same part is used.
    const json* use = has_input ? input : nullptr;
    if (!use) {
      if (auto it = state.toolInputs.find(id); it != state.toolInputs.end()) use = &it->second;
    }
    std::string detail = strings::EscapeControls(toolCallDetail(tool, use), false);
    if (!detail.empty()) {
      console.Err("\r\n" + cyan + "  [calling " + name + detail + "]" + reset);
    } else {
      console.Err("\r\n" + cyan + "  [calling " + name + "...]" + reset);
    }
  } else if (status == "completed") {
    console.Err("\r\n" + cyan + "  [" + name + " done]" + reset);
  } else if (status == "error") {
    console.Err("\r\n" + cyan + "  [" + name + " failed]" + reset);
  }
}

}  // namespace

// Gives ": " and the first non-empty string among the input's sql, statement and query members,
// tried in that order and trimmed. This applies only to tools whose name contains execute_cvql or
// execute_sql. For example, {"query":" select 1 "} gives ": select 1". Other tools and non-object
// input give "".
std::string toolCallDetail(std::string_view tool, const nlohmann::json* input) {
  if (input == nullptr || !input->is_object()) return "";
  if (tool.find("execute_cvql") == std::string_view::npos &&
      tool.find("execute_sql") == std::string_view::npos)
    return "";
  for (const char* key : {"sql", "statement", "query"}) {
    auto it = input->find(key);
    if (it == input->end() || !it->is_string()) continue;
    const std::string& s = it->get_ref<const std::string&>();
    if (s.empty()) continue;
    return ": " + std::string(strings::Trim(s));
  }
  return "";
}

// Reads until the session reports idle (true) or until a read error, the end of the stream or the
// end of ctx (false). Of the read errors, only a line over kMaxLine gets a notice.
bool readSSEEvents(const Context& ctx, http::Body& stream, streamState& state, UsageBook& book,
                   Console& console) {
  for (;;) {
    auto line = stream.ReadLine(kMaxLine);
    if (!line) {
      if (Is(line.error(), http::ErrLineTooLong())) {
        Notice(console, fmt::format("agent event stream ended: a line longer than {} bytes", kMaxLine));
      }
      return false;
    }
    // An empty line value here marks the end of the stream.
    if (!*line) return false;
    // ctx is checked only after each line arrives, so an end of ctx is noticed at the next line.
    if (ctx.Done()) return false;
    std::string_view text = **line;
    // Drops the CR of a CR LF line ending before the prefix test.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Only data lines in the form with one space after the colon are read; event, id, comment and
    // blank lines are skipped.
    if (!text.starts_with("data: ")) continue;
    const std::string_view data = text.substr(6);
    auto parsed = cvql::json::Parse(data);
    if (!parsed) {
      // Text that is not valid JSON is skipped silently; any other parse error is shown before the
      // event is skipped.
      if (!Is(parsed.error(), cvql::json::ErrInvalid())) {
        Notice(console, "agent event skipped: " + parsed.error().message());
      }
      continue;
    }
    const json& event = *parsed;
    if (!event.is_object()) continue;
    std::string type;
    if (!Text(event, "type", type)) continue;
    const json* props = Member(event, "properties");
    // Absent or null properties count as an empty object, so an event without them still reaches
    // its branch, finds nothing to read and does nothing.
    static const json kEmpty = json::object();
    if (props == nullptr || props->is_null()) props = &kEmpty;
    if (!props->is_object()) continue;

    if (type == "session.error") {
      CloseReasoning(state, console, false);
      // Shown as the service wrote it, never re-encoded.
      std::string_view raw = "null";
      if (Member(*props, "error") != nullptr) {
        raw = cvql::json::RawMember(data, {"properties", "error"}).value_or("null");
      }
      console.Err("\r\n" + std::string(kCyan) + "agent error: " + strings::EscapeControls(raw) +
                  std::string(kReset) + "\r\n");
    } else if (type == "session.status") {
      const json* status = Obj(*props, "status");
      std::string st;
      // Only an idle status ends the turn; other status types keep the loop reading.
      if (status && Text(*status, "type", st) && st == "idle") {
        CloseReasoning(state, console, false);
        return true;
      }
    } else if (type == "message.updated") {
      OnMessageUpdated(*props, book);
    } else if (type == "message.part.delta") {
      OnDelta(*props, state, console);
    } else if (type == "message.part.updated") {
      OnPartUpdated(*props, state, console);
    }
  }
}

}  // namespace cvql::agent
