#include "console/answer_line.h"

#include <cassert>

#include "console/console.h"

namespace autopost {

namespace {

// Left, blank, left: the last echoed byte erased, the cursor on its cell.
const Text kEraseOne{'\x1d', ' ', '\x1d'};

}  // namespace

AnswerLineEditor::AnswerLineEditor(Console& console) : console_(console) {
  line_.reserve(Console::kMaxAnswerLength);
}

bool AnswerLineEditor::feed(Key key) {
  switch (key.kind) {
    case Key::Kind::kCharacter:
      insert(key.character);
      return false;
    case Key::Kind::kBackspace:
    case Key::Kind::kLeft:
      backspace();
      return false;
    case Key::Kind::kEscape:
      erase();
      return false;
    case Key::Kind::kEnter:
      return true;
    case Key::Kind::kIgnored:
      return false;
  }
  return false;
}

void AnswerLineEditor::insert(char character) {
  // Only printable ASCII ever reaches the line; a decoder that handed out
  // anything else as a character gets it ignored like any other odd key.
  if (character < 32 || character > 126) return;
  // A full line takes no more, silently.
  if (line_.size() >= Console::kMaxAnswerLength) return;
  line_.push_back(character);
  console_.writeRaw(Text(1, character));
}

void AnswerLineEditor::backspace() {
  if (line_.empty()) return;
  line_.pop_back();
  console_.writeRaw(kEraseOne);
}

void AnswerLineEditor::erase() {
  while (!line_.empty()) backspace();
}

Text takeField(const std::string& line, std::size_t& position) {
  assert(position <= line.size());
  const auto skipBlanks = [&] {
    while (position < line.size() && line[position] == ' ') ++position;
  };
  skipBlanks();
  Text field;
  if (position < line.size() && line[position] == '"') {
    const std::size_t start = position + 1;
    const std::size_t close = line.find('"', start);
    const std::size_t end = close == std::string::npos ? line.size() : close;
    field = line.substr(start, end - start);
    position = close == std::string::npos ? end : close + 1;
    skipBlanks();
  } else {
    const std::size_t comma = line.find(',', position);
    const std::size_t end = comma == std::string::npos ? line.size() : comma;
    field = line.substr(position, end - position);
    position = end;
  }
  if (position < line.size() && line[position] == ',') ++position;
  return field;
}

}  // namespace autopost
