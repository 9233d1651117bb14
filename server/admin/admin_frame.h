#pragma once
// Answering a TESK `admin` frame whose sender may administer the server: the
// command's reply document in a `result` frame, then `end`. A command that fails
// without a reply document gets an `error` frame with the error's name, then `end`,
// so a framed client always reads whole responses.

#include <string_view>

#include "engine/storage/registry.h"
#include "wire/result_chunk_writer.h"

namespace korvane::server::admin {

void answerAdminFrame(storage::Registry* registry, std::string_view payload,
                      wire::ResultChunkWriter& writer);

}  // namespace korvane::server::admin
