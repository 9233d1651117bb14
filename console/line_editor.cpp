#include "console/line_editor.h"

#include <histedit.h>

#include <cstdio>

namespace korvane::console {
namespace {

class LibeditLineEditor final : public LineEditor {
 public:
  LibeditLineEditor() {
    history_ = history_init();
    HistEvent event;
    history(history_, &event, H_SETSIZE, kDefaultEntries);
    // The nearest libedit has to "no duplicate entries": an entry equal to the
    // previous one is not stored again.
    history(history_, &event, H_SETUNIQUE, 1);

    editLine_ = el_init("tesk", stdin, stdout, stderr);
    if (editLine_ != nullptr) {
      el_set(editLine_, EL_CLIENTDATA, this);
      el_set(editLine_, EL_PROMPT, &LibeditLineEditor::promptOf);
      el_set(editLine_, EL_EDITOR, "emacs");
      // The terminal is put back in order when a signal ends the program mid-line.
      el_set(editLine_, EL_SIGNAL, 1);
      el_set(editLine_, EL_HIST, history, history_);
    }
  }

  ~LibeditLineEditor() override {
    if (editLine_ != nullptr) el_end(editLine_);
    history_end(history_);
  }

  void setHistoryFile(const std::string& path, int maxEntries) override {
    HistEvent event;
    history(history_, &event, H_SETSIZE, maxEntries);
    history(history_, &event, H_LOAD, path.c_str());
    path_ = path;
  }

  std::optional<std::string> readLine(const std::string& prompt) override {
    if (editLine_ == nullptr) return std::nullopt;
    prompt_ = prompt;
    int count = 0;
    const char* line = el_gets(editLine_, &count);
    if (line == nullptr || count <= 0) return std::nullopt;
    std::string text(line, static_cast<std::size_t>(count));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  void addHistory(std::string_view entry) override {
    HistEvent event;
    std::string text(entry);
    history(history_, &event, H_ENTER, text.c_str());
    // Saved at once, so that a run that ends abruptly keeps what was typed.
    if (!path_.empty()) history(history_, &event, H_SAVE, path_.c_str());
  }

 private:
  static constexpr int kDefaultEntries = 1000;

  static char* promptOf(EditLine* editLine) {
    void* self = nullptr;
    el_get(editLine, EL_CLIENTDATA, &self);
    return static_cast<LibeditLineEditor*>(self)->prompt_.data();
  }

  EditLine* editLine_ = nullptr;
  History* history_ = nullptr;
  std::string prompt_;
  std::string path_;
};

}  // namespace

std::unique_ptr<LineEditor> makeTerminalLineEditor() {
  return std::make_unique<LibeditLineEditor>();
}

}  // namespace korvane::console
