#pragma once
// The detail of the error last raised on this thread: the text of fail('msg'), the
// name of an unknown step, the argument that was refused. An error is a name (see
// base/error.h); where a reply can carry a message beside the name, the detail says
// which thing failed. The raiser sets it just before it fails; whoever answers a
// request clears it before the run and takes it after a failure.

#include <string>
#include <string_view>

namespace korvane {

// Replaces the detail (cut to a few hundred bytes: it is a hint, not a payload).
void setErrorDetail(std::string_view detail);
// The detail, and no detail from now on.
std::string takeErrorDetail();
void clearErrorDetail();

}  // namespace korvane
