// YAML through yaml-cpp. Plain scalars are typed as YAML's core schema reads
// them; texts that would read back as something else are written quoted.
#include <yaml-cpp/yaml.h>

#include "platform/config/formats_internal.h"

namespace cvql::config::internal {
namespace {

Result<Tree> FromNode(const YAML::Node& node, int depth) {
  if (depth > 64) return Unexpected(Error("configuration nested too deeply"));
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Tree(nullptr);
    case YAML::NodeType::Scalar:
      // yaml-cpp tags quoted scalars "!", plain ones "?".
      if (node.Tag() == "!") return Tree(node.Scalar());
      if (node.Tag() == "tag:yaml.org,2002:str") return Tree(node.Scalar());
      return InferScalar(node.Scalar());
    case YAML::NodeType::Sequence: {
      Tree out = Tree::array();
      for (const auto& item : node) {
        CVQL_ASSIGN_OR_RETURN(Tree v, FromNode(item, depth + 1));
        out.push_back(std::move(v));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      Tree out = Tree::object();
      for (const auto& kv : node) {
        if (!kv.first.IsScalar()) return Unexpected(Error("configuration key is not a text"));
        CVQL_ASSIGN_OR_RETURN(Tree v, FromNode(kv.second, depth + 1));
        out[kv.first.Scalar()] = std::move(v);
      }
      return out;
    }
  }
  return Tree(nullptr);
}

void EmitText(YAML::Emitter& out, const std::string& s) {
  if (!InferScalar(s).is_string() || s.empty() || !ValidUtf8(s)) {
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
        out << YAML::Key;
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
    case Tree::value_t::string:
      EmitText(out, v.get<std::string>());
      break;
    default: {
      std::string text;
      ScalarText(v, &text);
      out << (v.is_null() ? std::string("null") : text);
    }
  }
}

}  // namespace

Result<Tree> DecodeYaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    return FromNode(root, 0);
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
