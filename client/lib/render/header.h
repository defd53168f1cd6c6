#ifndef CVQL_CLIENT_LIB_RENDER_HEADER_H_
#define CVQL_CLIENT_LIB_RENDER_HEADER_H_

#include <string>
#include <string_view>

namespace cvql::render {

// Column heading for a result column: a space before every run of capital
// letters A-Z, so "statementID" is headed "statement ID".
std::string HeaderText(std::string_view column_name);

}  // namespace cvql::render

#endif  // CVQL_CLIENT_LIB_RENDER_HEADER_H_
