// The pages' own files, compiled into the program (the build writes their bytes from
// src/server/assets/ with cmake/EmbedAssets.cmake).
#pragma once

#include <optional>
#include <string_view>

namespace kolva::server::embedded {

struct EmbeddedFile {
    std::string_view name, body, etag;  // etag: the quoted SHA-256 of the body
};

// The file of base name `name`, nullopt for any other.
std::optional<EmbeddedFile> find(std::string_view name);

}  // namespace kolva::server::embedded
