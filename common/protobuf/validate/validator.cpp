/*
 * Checks protobuf messages against the buf.validate options of their schemas. Plan turns one
 * descriptor's options into a MessagePlan, with compiled CEL programs and RE2 patterns, so
 * malformed rules fail when planned rather than during validation. LibraryRules plans every
 * top-level and nested message of the schema files once per process and caches that result, or its
 * error, in a function-local static. Validator::Validate runs a fresh Walker over the message. The
 * walker looks up each plan by descriptor and plans unlisted types on the fly. It records each
 * broken rule as a Violation with a dotted, indexed path, and Validate joins them into one error.
 * Compile and evaluation failures of message rules abort the walk, while a broken rule only adds a
 * violation.
 */
#include "common/protobuf/validate/validator.h"

#include <map>
#include <mutex>
#include <optional>

#include <google/protobuf/descriptor.h>
#include <re2/re2.h>

#include "buf/validate/validate.pb.h"
#include "common/protobuf/registry.h"
#include "common/protobuf/validate/cel.h"
#include "platform/strings/utf8.h"

namespace cvql::schema {

namespace pb = google::protobuf;

namespace internal {

// A compiled CEL rule. The id becomes the violation's rule_id, and an empty message is replaced by
// a default in RuleMessage.
struct CelRule {
  std::string id;
  std::string message;
  cel::Program program;
};

// The pattern is compiled once at plan time and held by pointer, because RE2 cannot be copied
// while plans are moved into vectors.
struct StringRules {
  buf::validate::StringRules rules;
  std::shared_ptr<const RE2> pattern;
};

// One entry per field that carries a buf.validate field option; fields without one get no
// FieldPlan.
struct FieldPlan {
  const pb::FieldDescriptor* field = nullptr;
  bool required = false;
  std::optional<StringRules> strings;
  std::vector<CelRule> cel;
};

// When disabled is set, Walk returns before any check and before recursing, so nested messages go
// unchecked as well.
struct MessagePlan {
  bool disabled = false;
  std::vector<CelRule> cel;
  std::vector<const pb::OneofDescriptor*> required_oneofs;
  std::vector<FieldPlan> fields;  // fields with rules
};

// Plans are looked up by descriptor pointer. A descriptor not in the map is planned anew each time
// the walk meets it.
class RuleSet {
 public:
  // Plans for the library's messages; another type is planned when met.
  std::map<const pb::Descriptor*, std::shared_ptr<const MessagePlan>> plans;
};

}  // namespace internal

namespace {

using internal::CelRule;
using internal::FieldPlan;
using internal::MessagePlan;
using internal::RuleSet;

// Rules compile in order, and the first failure stops the loop. It is wrapped with the rule id and
// location, as in `rule "x" of pkg.Msg`. An empty rule list gives an empty vector.
Result<std::vector<CelRule>> CompileRules(
    const pb::RepeatedPtrField<buf::validate::Rule>& rules, const std::string& where,
    const std::function<Result<cel::Program>(const std::string&)>& compile) {
  std::vector<CelRule> out;
  for (const auto& rule : rules) {
    auto program = compile(rule.expression());
    if (!program) {
      return Unexpected(Wrapf(program.error(), "rule \"{}\" of {}", rule.id(), where));
    }
    out.push_back({rule.id(), rule.message(), std::move(*program)});
  }
  return out;
}

Result<std::shared_ptr<const MessagePlan>> Plan(const pb::Descriptor* d) {
  auto plan = std::make_shared<MessagePlan>();
  // GetExtension yields the default options when the extension is absent, so such a message is
  // enabled and has no CEL rules.
  const auto& mrules = d->options().GetExtension(buf::validate::message);
  plan->disabled = mrules.disabled();
  CVQL_ASSIGN_OR_RETURN(plan->cel, CompileRules(mrules.cel(), d->full_name(), [&](const std::string& e) {
                          return cel::CompileForMessage(e, d);
                        }));
  for (int i = 0; i < d->oneof_decl_count(); ++i) {
    const pb::OneofDescriptor* o = d->oneof_decl(i);
    if (o->options().GetExtension(buf::validate::oneof).required()) plan->required_oneofs.push_back(o);
  }
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (!f->options().HasExtension(buf::validate::field)) continue;
    const auto& frules = f->options().GetExtension(buf::validate::field);
    FieldPlan fp;
    fp.field = f;
    fp.required = frules.required();
    if (frules.has_string()) {
      // String rules are refused at plan time on repeated or non-string fields, which lets
      // CheckString read the value with GetString without further checks.
      if (f->type() != pb::FieldDescriptor::TYPE_STRING || f->is_repeated()) {
        return Unexpected(Errorf("string rules on {}, which is no single string", f->full_name()));
      }
      fp.strings.emplace();
      fp.strings->rules = frules.string();
      if (frules.string().has_pattern()) {
        // RE2::Quiet keeps a bad pattern from being logged; the failure is reported through ok()
        // and error() instead.
        auto re = std::make_shared<const RE2>(frules.string().pattern(), RE2::Quiet);
        if (!re->ok()) {
          return Unexpected(Errorf("bad pattern of {}: {}", f->full_name(), re->error()));
        }
        fp.strings->pattern = std::move(re);
      }
    }
    CVQL_ASSIGN_OR_RETURN(fp.cel, CompileRules(frules.cel(), f->full_name(), [&](const std::string& e) {
                            return cel::CompileForField(e, f);
                          }));
    plan->fields.push_back(std::move(fp));
  }
  return std::shared_ptr<const MessagePlan>(std::move(plan));
}

// Compiled once: the plans of every message of the library's files.
const Result<std::shared_ptr<const RuleSet>>& LibraryRules() {
  // The static initializer runs once, even a failed build, so every later New() returns the same
  // cached error without retrying.
  static const Result<std::shared_ptr<const RuleSet>> kRules =
      []() -> Result<std::shared_ptr<const RuleSet>> {
    auto set = std::make_shared<RuleSet>();
    // The explicit stack reaches nested types at any depth; the order of visits does not matter
    // because the result is a map.
    std::vector<const pb::Descriptor*> stack;
    for (const auto& path : SchemaFiles()) {
      const pb::FileDescriptor* file = GeneratedPool().FindFileByName(std::string(path));
      if (file == nullptr) return Unexpected(Errorf("schema file not registered: {}", path));
      for (int i = 0; i < file->message_type_count(); ++i) stack.push_back(file->message_type(i));
    }
    while (!stack.empty()) {
      const pb::Descriptor* d = stack.back();
      stack.pop_back();
      for (int i = 0; i < d->nested_type_count(); ++i) stack.push_back(d->nested_type(i));
      // A single failing plan aborts the whole set, so a slip in any rule fails every
      // Validator::New.
      CVQL_ASSIGN_OR_RETURN(set->plans[d], Plan(d));
    }
    return std::shared_ptr<const RuleSet>(std::move(set));
  }();
  return kRules;
}

// One walker per Validate call gathers violations across the recursion. It holds the RuleSet by
// reference, so the set must outlive it.
class Walker {
 public:
  explicit Walker(const RuleSet& rules) : rules_(rules) {}

  // The prefix is empty at the root; otherwise it ends in '.', as in "additional_properties[0].".
  // Field names are appended straight onto it.
  Status Walk(const pb::Message& m, const std::string& prefix) {
    const pb::Descriptor* d = m.GetDescriptor();
    std::shared_ptr<const MessagePlan> plan;
    if (auto it = rules_.plans.find(d); it != rules_.plans.end()) {
      plan = it->second;
    } else {
      // The plan for an unlisted type is not stored, because rules_ is const; a bad rule on such a
      // type fails the walk instead of adding a violation.
      CVQL_ASSIGN_OR_RETURN(plan, Plan(d));
    }
    if (plan->disabled) return {};
    const pb::Reflection* r = m.GetReflection();
    for (const pb::OneofDescriptor* o : plan->required_oneofs) {
      if (!r->HasOneof(m, o)) {
        Add(prefix + o->name(), "required", "exactly one field is required in oneof");
      }
    }
    // Required oneofs come first, then field checks, then message CEL rules, then nested messages.
    // Callers see violations in this order, for example "oneof_value [required]" before "name
    // [string.min_len]".
    for (const FieldPlan& fp : plan->fields) CheckField(m, fp, prefix);
    for (const CelRule& rule : plan->cel) {
      // An evaluation error aborts the walk, while false adds a violation.
      CVQL_ASSIGN_OR_RETURN(bool ok, rule.program.EvalMessage(m));
      // A message rule reports the path of the message itself, which is the prefix without its
      // trailing dot. "description." gives "description", and the root gives "".
      if (!ok) Add(prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1), rule.id, RuleMessage(rule));
    }
    // Nested messages, in declaration order.
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
      const std::string path = prefix + f->name();
      // Only maps with message values are walked. String keys are quoted in the path, as in
      // `props["k"].`, and other keys are printed as numbers.
      if (f->is_map()) {
        const pb::FieldDescriptor* key = f->message_type()->map_key();
        const pb::FieldDescriptor* value = f->message_type()->map_value();
        if (value->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        for (int k = 0; k < r->FieldSize(m, f); ++k) {
          const pb::Message& entry = r->GetRepeatedMessage(m, f, k);
          const pb::Reflection* er = entry.GetReflection();
          const std::string key_text = key->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING
                                           ? "\"" + er->GetString(entry, key) + "\""
                                           : std::to_string(er->GetInt64(entry, key));
          CVQL_RETURN_IF_ERROR(Walk(er->GetMessage(entry, value), path + "[" + key_text + "]."));
        }
      } else if (f->is_repeated()) {
        for (int k = 0; k < r->FieldSize(m, f); ++k) {
          // Elements are indexed from 0, so the second free property is reported under
          // "additional_properties[1].".
          CVQL_RETURN_IF_ERROR(Walk(r->GetRepeatedMessage(m, f, k), path + "[" + std::to_string(k) + "]."));
        }
      } else if (r->HasField(m, f)) {
        CVQL_RETURN_IF_ERROR(Walk(r->GetMessage(m, f), path + "."));
      }
    }
    return {};
  }

  // Moves the list out, leaving the walker with no violations.
  std::vector<Violation> TakeViolations() { return std::move(violations_); }

 private:
  static std::string RuleMessage(const CelRule& rule) {
    return rule.message.empty() ? "value does not satisfy the rule" : rule.message;
  }

  void Add(std::string path, std::string id, std::string message) {
    violations_.push_back({std::move(path), std::move(id), std::move(message)});
  }

  void CheckField(const pb::Message& m, const FieldPlan& fp, const std::string& prefix) {
    const pb::FieldDescriptor* f = fp.field;
    const pb::Reflection* r = m.GetReflection();
    const std::string path = prefix + f->name();
    // Repeated fields count as populated when non-empty, other fields when HasField is true. A
    // field without presence, such as a plain proto3 string, is unpopulated at its default value.
    const bool populated = f->is_repeated() ? r->FieldSize(m, f) > 0 : r->HasField(m, f);
    if (fp.required && !populated) {
      Add(path, "required", "value is required");
      // A missing required field reports only "required" and skips its other rules.
      return;
    }
    // Fields with presence are held to their rules only when set.
    if (f->has_presence() && !populated) return;
    // A field without presence is still checked at its default. An empty Property name therefore
    // breaks string.min_len.
    if (fp.strings) CheckString(r->GetString(m, f), *fp.strings, path);
    for (const CelRule& rule : fp.cel) {
      auto ok = rule.program.EvalField(m, f);
      // An evaluation error counts as a broken rule here, unlike message rules, whose errors abort
      // the walk.
      if (!ok || !*ok) Add(path, rule.id, RuleMessage(rule));
    }
  }

  // Each rule is checked on its own, so one value can break several rules at once.
  void CheckString(const std::string& value, const internal::StringRules& s, const std::string& path) {
    const auto& rules = s.rules;
    // Character rules count code points and byte rules count bytes. Two "é" characters give chars
    // = 2 and value.size() = 4.
    const uint64_t chars = strings::Utf8CodePointCount(value);
    if (rules.has_const_() && value != rules.const_()) {
      Add(path, "string.const", fmt::format("value must equal `{}`", rules.const_()));
    }
    if (rules.has_len() && chars != rules.len()) {
      Add(path, "string.len", fmt::format("value length must be {} characters", rules.len()));
    }
    if (rules.has_min_len() && chars < rules.min_len()) {
      Add(path, "string.min_len",
          fmt::format("value length must be at least {} characters", rules.min_len()));
    }
    if (rules.has_max_len() && chars > rules.max_len()) {
      Add(path, "string.max_len", fmt::format("value length must be at most {} characters", rules.max_len()));
    }
    if (rules.has_len_bytes() && value.size() != rules.len_bytes()) {
      Add(path, "string.len_bytes", fmt::format("value length must be {} bytes", rules.len_bytes()));
    }
    if (rules.has_min_bytes() && value.size() < rules.min_bytes()) {
      Add(path, "string.min_bytes", fmt::format("value length must be at least {} bytes", rules.min_bytes()));
    }
    if (rules.has_max_bytes() && value.size() > rules.max_bytes()) {
      Add(path, "string.max_bytes", fmt::format("value length must be at most {} bytes", rules.max_bytes()));
    }
    // PartialMatch succeeds on a match anywhere in the value; a pattern must be anchored to
    // constrain the whole value.
    if (s.pattern && !RE2::PartialMatch(value, *s.pattern)) {
      Add(path, "string.pattern", fmt::format("value does not match regex pattern `{}`", rules.pattern()));
    }
    // prefix, suffix and contains compare raw bytes, with no normalisation.
    if (rules.has_prefix() && !value.starts_with(rules.prefix())) {
      Add(path, "string.prefix", fmt::format("value does not have prefix `{}`", rules.prefix()));
    }
    if (rules.has_suffix() && !value.ends_with(rules.suffix())) {
      Add(path, "string.suffix", fmt::format("value does not have suffix `{}`", rules.suffix()));
    }
    if (rules.has_contains() && value.find(rules.contains()) == std::string::npos) {
      Add(path, "string.contains", fmt::format("value does not contain substring `{}`", rules.contains()));
    }
  }

  const RuleSet& rules_;
  std::vector<Violation> violations_;
};

}  // namespace

// Every validator shares the one cached RuleSet, so New only builds it on the first call.
Result<Validator> Validator::New() {
  const auto& rules = LibraryRules();
  if (!rules) return Unexpected(rules.error());
  return Validator(*rules);
}

// A fresh walker per call means Validate writes nothing shared and stays const; the plans are only
// read.
Status Validator::Validate(const pb::Message& message) const {
  Walker walker(*rules_);
  CVQL_RETURN_IF_ERROR(walker.Walk(message, ""));
  std::vector<Violation> violations = walker.TakeViolations();
  // A message with no broken rules gives success, without building text or a detail.
  if (violations.empty()) return {};
  std::string text;
  for (const auto& v : violations) {
    if (!text.empty()) text += "; ";
    text += fmt::format("{}: {} [{}]", v.field_path, v.message, v.rule_id);
  }
  // The error carries both the joined text and the violations as a ValidationError detail, which
  // callers read with As<ValidationError>.
  return Unexpected(Error::WithDetail(ValidationError{std::move(violations)}, std::move(text)));
}

}  // namespace cvql::schema
