// How YAML readers type an unquoted (plain) scalar, so that the YAML
// document quotes exactly the texts that would not read back as texts.
#ifndef CVQL_CLIENT_LIB_RENDER_YAML_RESOLVE_H_
#define CVQL_CLIENT_LIB_RENDER_YAML_RESOLVE_H_

#include <string_view>

namespace cvql::render {

// True when a YAML 1.1 reader (PyYAML) or a YAML 1.2 reader (ruamel.yaml,
// the core schema) would take `plain`, written unquoted, for anything but a
// text: null, a boolean, an integer, a float, a timestamp, or the merge or
// value key. It matches the union of both readers' implicit types, forms
// whose conversion then fails included ("0x_", "2001-13-01"): a reader
// refuses the whole document for those.
bool ReadsAsNonText(std::string_view plain);

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_YAML_RESOLVE_H_
