/*
 * Pulls the four-space-indented example blocks out of a README's markdown, keeping each block's
 * starting line number, then finds, filters and rewrites their text. Rewrites work on whole text:
 * a setting's value, absolute paths moved under a root, and RTSP server parts. TrailingComments
 * builds on ExampleBlocks to report INI lines that carry a ';' comment after the value.
 */
#include "tests/e2e_readme/ReadmeBlocks.h"

#include <regex>
#include <sstream>

namespace talvane::e2e {

std::string TExampleBlock::Text() const {
    std::string text;
    for (const std::string& line : Lines) text += line + "\n";
    return text;
}

std::vector<TExampleBlock> ExampleBlocks(const std::string& markdown) {
    std::vector<TExampleBlock> blocks;
    std::istringstream in(markdown);
    std::string line;
    bool inBlock = false;
    int number = 0;
    auto trimBlankTail = [&] {
        while (!blocks.back().Lines.empty() && blocks.back().Lines.back().empty()) blocks.back().Lines.pop_back();
    };
    // Blank lines inside a block are kept as empty entries, so a line's index plus FirstLine stays
    // its markdown line number; the blanks that only end a block are trimmed when a non-indented
    // line closes it or the text ends.
    while (std::getline(in, line)) {
        ++number;
        const bool indented = line.rfind("    ", 0) == 0;
        const bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
        if (indented && !blank) {
            if (!inBlock) blocks.push_back({number, {}});
            inBlock = true;
            blocks.back().Lines.push_back(line.substr(4));
        } else if (blank && inBlock) {
            blocks.back().Lines.emplace_back();  // a blank inside a block, or its end
        } else if (inBlock) {
            trimBlankTail();
            inBlock = false;
        }
    }
    if (inBlock) trimBlankTail();
    return blocks;
}

TExampleBlock FindBlock(const std::vector<TExampleBlock>& blocks, const std::string& firstLine,
                        const std::string& containing) {
    for (const TExampleBlock& block : blocks)
        if (!block.Lines.empty() && block.Lines.front() == firstLine &&
            block.Text().find(containing) != std::string::npos)
            return block;
    // No match gives a block with no lines.
    return {};
}

std::vector<std::string> LinesStartingWith(const std::vector<TExampleBlock>& blocks, const std::string& start) {
    std::vector<std::string> lines;
    for (const TExampleBlock& block : blocks)
        for (const std::string& line : block.Lines)
            if (line.rfind(start, 0) == 0) lines.push_back(line);
    return lines;
}

std::string ReplaceValue(const std::string& text, const std::string& key, const std::string& value) {
    const std::regex line("^(" + key + "=)[^ \\t\\n]*", std::regex::multiline);
    // "$01" is the two-digit form of group 1, so a value that starts with a digit is not read as
    // part of the group number.
    return std::regex_replace(text, line, "$01" + value);
}

std::string MovePathsBelow(const std::string& text, const std::string& root) {
    // Only an absolute path right after '=' moves, and not one under /dev/: with root "/tmp/r",
    // "Dir=/var/x" becomes "Dir=/tmp/r/var/x".
    const std::regex path("=(/(?!dev/))", std::regex::multiline);
    return std::regex_replace(text, path, "=" + root + "$01");
}

std::string ReplaceRtspServer(const std::string& text, const std::string& hostPortPath) {
    // The scheme and any "user:pass@" part are kept; everything after them up to whitespace
    // becomes hostPortPath.
    const std::regex url("(rtsp://(?:[^@/\\s]*@)?)[^\\s]+");
    return std::regex_replace(text, url, "$01" + hostPortPath);
}

std::vector<std::string> TrailingComments(const std::string& markdown) {
    const std::regex section("^\\[[^\\]]+\\]$");
    // Matches a key=value line that has whitespace and then ';' after the value.
    const std::regex commented("^[A-Za-z_][A-Za-z_0-9 ]*=.*\\s;");
    std::vector<std::string> found;
    for (const TExampleBlock& block : ExampleBlocks(markdown)) {
        bool ini = false;
        for (const std::string& line : block.Lines) ini |= std::regex_match(line, section);
        if (!ini) continue;
        for (size_t i = 0; i < block.Lines.size(); ++i)
            if (std::regex_search(block.Lines[i], commented))
                found.push_back("line " + std::to_string(block.FirstLine + static_cast<int>(i)) + ": " +
                                block.Lines[i]);
    }
    return found;
}

}  // namespace talvane::e2e
