// YAML through yaml-cpp. Plain scalars are typed as YAML's core schema reads
// them; texts that would read back as something else are written quoted.
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "platform/config/formats_internal.h"
#include "platform/json/limits.h"

namespace cvql::config::internal {
namespace {

constexpr size_t kMaxNodes = size_t{1} << 20;  // aliases copy what they name
constexpr size_t kMaxImplicitKey = 1000;       // below the 1024 YAML allows, for ": "

struct BuildFailure {
  std::string message;
};

// Builds the tree from the parser's events, so that no depth past the limit
// is ever reached: the parser stops at the first container too deep.
class TreeBuilder : public YAML::EventHandler {
 public:
  Tree Take() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Put(Tree(nullptr), 1, anchor, nullptr); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw BuildFailure{"unknown alias"};
    if (total_ + it->second.second > kMaxNodes) throw BuildFailure{"configuration too large"};
    Put(it->second.first, it->second.second, 0, nullptr);
  }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    // Quoted scalars are tagged "!", plain ones "?".
    if (!ValidUtf8(value)) throw BuildFailure{"configuration text is not valid UTF-8"};
    Tree v = tag == "!" || tag == "tag:yaml.org,2002:str" ? Tree(value) : InferScalar(value);
    Put(std::move(v), 1, anchor, &value);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(Tree::array(), anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(Tree::object(), anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Frame {
    Tree value;
    YAML::anchor_t anchor = 0;
    size_t nodes = 1;
    std::optional<std::string> key;  // a map's key waiting for its value
  };

  void Open(Tree container, YAML::anchor_t anchor) {
    if (!stack_.empty() && stack_.back().value.is_object() && !stack_.back().key) {
      throw BuildFailure{"configuration key is not a text"};
    }
    if (stack_.size() >= static_cast<size_t>(json::kMaxNestingDepth)) {
      throw BuildFailure{fmt::format("configuration nested deeper than {} levels", json::kMaxNestingDepth)};
    }
    stack_.push_back(Frame{std::move(container), anchor, 1, std::nullopt});
  }

  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Put(std::move(f.value), f.nodes, f.anchor, nullptr);
  }

  // `key_text`: the scalar's own text, when the value is a scalar.
  void Put(Tree v, size_t nodes, YAML::anchor_t anchor, const std::string* key_text) {
    total_ += nodes;
    if (total_ > kMaxNodes) throw BuildFailure{"configuration too large"};
    if (anchor != 0) anchors_[anchor] = {v, nodes};
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& top = stack_.back();
    top.nodes += nodes;
    if (top.value.is_array()) {
      top.value.push_back(std::move(v));
    } else if (!top.key) {
      if (key_text == nullptr) throw BuildFailure{"configuration key is not a text"};
      top.key = *key_text;
    } else {
      top.value[*top.key] = std::move(v);
      top.key.reset();
    }
  }

  Tree root_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, std::pair<Tree, size_t>> anchors_;
  size_t total_ = 0;
};

void EmitText(YAML::Emitter& out, const std::string& s) {
  // A carriage return written plain would read back as a line end.
  if (!InferScalar(s).is_string() || s.empty() || !ValidUtf8(s) || s.find('\r') != std::string::npos) {
    out << YAML::DoubleQuoted << s;
  } else {
    out << s;
  }
}

void Emit(YAML::Emitter& out, const Tree& v) {
  switch (v.type()) {
    case Tree::value_t::object:
      out << YAML::BeginMap;
      for (auto it = v.begin(); it != v.end(); ++it) {
        // A plain "key:" may be at most 1024 characters long; a longer key
        // is written after "? ". The choice is made for every key, as the
        // emitter keeps it for the keys that follow.
        YAML::Emitter key;
        EmitText(key, it.key());
        out << (key.size() > kMaxImplicitKey ? YAML::LongKey : YAML::Auto) << YAML::Key;
        EmitText(out, it.key());
        out << YAML::Value;
        Emit(out, *it);
      }
      out << YAML::EndMap;
      break;
    case Tree::value_t::array:
      out << YAML::BeginSeq;
      for (const auto& item : v) Emit(out, item);
      out << YAML::EndSeq;
      break;
    case Tree::value_t::string: EmitText(out, v.get<std::string>()); break;
    // The emitter quotes the text "null", which would read back as a text.
    case Tree::value_t::null: out << YAML::Null; break;
    default: {
      std::string text;
      ScalarText(v, &text);
      out << text;
    }
  }
}

}  // namespace

Result<Tree> DecodeYaml(std::string_view text) {
  // YAML allows no control characters but tab and line ends in a document;
  // the parser would let them through, and bytes that are not UTF-8 with them.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
      return Unexpected(Errorf("yaml: control character {:#04x} at byte {}", c, i));
    }
  }
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    TreeBuilder builder;
    parser.HandleNextDocument(builder);
    return builder.Take();
  } catch (const BuildFailure& f) {
    return Unexpected(Error(f.message));
  } catch (const std::exception& e) {
    return Unexpected(Errorf("yaml: {}", e.what()));
  }
}

Result<std::string> EncodeYaml(const Tree& tree) {
  try {
    YAML::Emitter out;
    Emit(out, tree);
    if (!out.good()) return Unexpected(Errorf("yaml: {}", out.GetLastError()));
    return std::string(out.c_str()) + "\n";
  } catch (const std::exception& e) {
    return Unexpected(Errorf("yaml: {}", e.what()));
  }
}

}  // namespace cvql::config::internal
