// The page's files (HTML, JavaScript, CSS), compiled into the program by
// cmake/EmbedFiles.cmake from net/web/page/, so the service needs no
// folder of its own and loads nothing from elsewhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvane::net::web {

struct TStaticFile {
    const char* Path;         // "/index.html"
    const char* ContentType;
    const unsigned char* Data;
    size_t Size;
};

// The file served at `path`; null when there is none.
const TStaticFile* FindStaticFile(std::string_view path);

}  // namespace talvane::net::web
