#pragma once

namespace quillane {

// Removes what an earlier run left in the private temporary folder when it
// ended (a crash, a kill) before its own clean-up: recordings
// ("quillane-<UUID>.wav", the user's voice), warm-up recordings
// ("quillane-warmup-*"), whisper-cli transcripts ("quillane-transcript-*") and
// grammar prompts ("quillane-grammar-prompt-*"), the last two holding
// dictated text. Only regular files of this user directly in the folder go;
// links and everything else stay untouched. Call it once at start-up, after
// this process holds the single-instance lock: the files of a Quillane that
// is still running are not leftovers.
void removeLeftoverDictationFiles();

// Removes the partial model downloads ("<model>.download") that a run which
// was quit or killed while downloading left in the models folder and the
// Gemma cache; the next preparation starts the download afresh anyway. The
// same rules and the same timing as above.
void removeLeftoverModelDownloads();

} // namespace quillane
