// The example blocks of a Markdown page, as a reader copies them: indented
// code blocks (four blanks), without the indentation, blank lines inside a
// block kept. And the rewrites that turn an example's hosts and folders
// into local ones, leaving every other character as the page has it.
#pragma once

#include <string>
#include <vector>

namespace talvane::e2e {

struct TExampleBlock {
    int FirstLine = 0;  // 1-based line of the page
    std::vector<std::string> Lines;

    std::string Text() const;  // the lines, each ending in '\n'
};

std::vector<TExampleBlock> ExampleBlocks(const std::string& markdown);

// The block whose first line is `firstLine` and which holds `containing`
// somewhere; nothing (an empty block) when the page has none.
TExampleBlock FindBlock(const std::vector<TExampleBlock>& blocks, const std::string& firstLine,
                        const std::string& containing = "");

// Every line of `blocks` that starts with `start`.
std::vector<std::string> LinesStartingWith(const std::vector<TExampleBlock>& blocks, const std::string& start);

// `text` with the value of every `key=` line (case as written) replaced by
// `value` at its start: only the characters the example shows as the value
// (up to the first blank) are replaced, the rest of the line stays.
std::string ReplaceValue(const std::string& text, const std::string& key, const std::string& value);

// `text` with every absolute host path after a '=' (except /dev/...) moved
// below `root`: "D=/srv/x" -> "D=<root>/srv/x".
std::string MovePathsBelow(const std::string& text, const std::string& root);

// `text` with the host and port of every rtsp:// URL replaced by
// `hostPortPath` (credentials kept): rtsp://u:p@h:554/a -> rtsp://u:p@<hostPortPath>.
std::string ReplaceRtspServer(const std::string& text, const std::string& hostPortPath);

// Lines of INI examples (a block with a "[section]" line) in `markdown`
// whose value carries a trailing "; comment", as "line N: text".
std::vector<std::string> TrailingComments(const std::string& markdown);

}  // namespace talvane::e2e
