// Calls a volume may refuse for a moment: a FUSE volume answers "stale"
// while another process renames a directory nearby, and an SMB share "busy"
// while the server still holds a file the tool has closed.
#pragma once

#include <chrono>
#include <thread>

namespace platform {

inline constexpr int BRIEF_REFUSAL_ATTEMPTS = 24;
inline constexpr auto BRIEF_REFUSAL_PAUSE = std::chrono::milliseconds(5);

// Makes `call` (0 or an error code) again while `brief(error)` says the
// refusal may pass, waiting longer each time: about a second and a half in
// all. Returns what the last call answered.
template <typename Call, typename Brief>
int retried_while_brief(Call call, Brief brief) {
    for (int attempt = 1;; ++attempt) {
        const int error = call();
        if (error == 0 || !brief(error) || attempt == BRIEF_REFUSAL_ATTEMPTS) return error;
        std::this_thread::sleep_for(BRIEF_REFUSAL_PAUSE * attempt);
    }
}

}  // namespace platform
