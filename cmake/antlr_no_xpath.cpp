// The ANTLR runtime's XPath queries over parse trees, for links that take
// the runtime's static archive. cvql never runs one; defining the class here
// keeps the linker from taking the runtime's own, which pulls in an XPath
// lexer whose static constructor deserialises its ATN at every start.
#include <antlr4-runtime.h>
#include <tree/xpath/XPath.h>

#include <cstdio>
#include <cstdlib>

namespace antlr4::tree::xpath {
namespace {

[[noreturn]] void NotLinked() {
  std::fputs("cvql: XPath over parse trees is not linked into this program\n", stderr);
  std::abort();
}

}  // namespace

XPath::XPath(Parser* parser, const std::string& path) : _path(path), _parser(parser) {}

std::vector<std::unique_ptr<XPathElement>> XPath::split(const std::string&) { NotLinked(); }

std::vector<ParseTree*> XPath::findAll(ParseTree*, const std::string&, Parser*) { NotLinked(); }

std::vector<ParseTree*> XPath::evaluate(ParseTree*) { NotLinked(); }

std::unique_ptr<XPathElement> XPath::getXPathElement(Token*, bool) { NotLinked(); }

}  // namespace antlr4::tree::xpath
