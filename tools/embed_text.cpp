// Turns a text file into a C++ source that defines it as a constant, with the line ends
// written as CR LF whatever the checkout uses, so the embedded bytes do not depend on git.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: kavro-embed-text <output.cpp> <input> <namespace> <symbol>\n";
    return 2;
  }
  std::ifstream input(argv[2], std::ios::binary);
  if (!input) {
    std::cerr << "kavro-embed-text: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::stringstream buffer;
  buffer << input.rdbuf();
  std::string text;
  for (char c : buffer.str()) {
    if (c == '\r') continue;
    if (c == '\n') text += '\r';
    text += c;
  }

  std::ostringstream out;
  out << "// Generated from " << argv[2] << " by kavro-embed-text; do not edit.\n"
      << "#include <string_view>\n\nnamespace " << argv[3] << " {\n\n"
      << "extern const std::string_view " << argv[4] << ";\n"
      << "const std::string_view " << argv[4] << " =\n    \"";
  std::size_t column = 0;
  for (unsigned char c : text) {
    char escaped[8];
    if (c == '\\' || c == '"') {
      std::snprintf(escaped, sizeof escaped, "\\%c", c);
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
    } else {
      std::snprintf(escaped, sizeof escaped, "%c", c);
    }
    out << escaped;
    if (c == '\n' || ++column > 90) {
      out << "\"\n    \"";
      column = 0;
    }
  }
  out << "\";\n\n}  // namespace " << argv[3] << "\n";

  std::ofstream output(argv[1], std::ios::binary);
  output << out.str();
  return output ? 0 : 1;
}
