// What a change that failed left of a collection (store/change_outcome.h).

#include "store/change_outcome.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "store/collection_paths.h"

namespace store {
namespace {

std::mutex& NotesLock() {
  static std::mutex lock;
  return lock;
}

struct Note {
  CollectionState before;
  bool committing = false;
};

std::map<std::string, Note>& Notes() {
  static std::map<std::string, Note> notes;
  return notes;
}

std::optional<Note> NoteOf(const std::string& dir) {
  const std::lock_guard<std::mutex> hold(NotesLock());
  const auto it = Notes().find(dir);
  if (it == Notes().end()) return std::nullopt;
  return it->second;
}

}  // namespace

namespace internal {

void NoteChangeBegins(const std::string& dir) {
  const std::lock_guard<std::mutex> hold(NotesLock());
  Notes().erase(Shown(dir));
}

void NoteStateBeforeChange(const std::string& dir, const CollectionState& state) {
  const std::lock_guard<std::mutex> hold(NotesLock());
  Notes()[Shown(dir)] = Note{state, false};
}

void NoteCommitBegins(const std::string& dir) {
  const std::lock_guard<std::mutex> hold(NotesLock());
  const auto it = Notes().find(Shown(dir));
  if (it != Notes().end()) it->second.committing = true;
}

}  // namespace internal

std::string WhatAFailedChangeLeft(const std::string& dir, const std::string& shown,
                                  platform::FileSystem& files) {
  const std::string left = "the collection in " + shown + " was left as it was";
  const std::optional<Note> note = NoteOf(Shown(dir));
  if (!note.has_value() || !note->committing) return left;  // nothing was written
  const CollectionState* before = &note->before;
  std::vector<std::string> problems;
  const CollectionState now = ReadCollectionState(Shown(dir), &problems, files);
  if (now == *before) return left;
  const std::string look = "torvdb check " + shown + " says more";
  if (!now.readable) {
    if (!before->readable) {
      return "the collection in " + shown + " did not open before the change and does not now (" +
             now.failure + "); " + look;
    }
    return "the collection in " + shown + " may have been damaged: it no longer opens (" +
           now.failure + "); " + look;
  }
  if (!problems.empty()) {
    return "the collection in " + shown + " is no longer as it was and is damaged (" +
           problems.front() + "); " + look;
  }
  return "the change may have been made in part or whole: the collection in " + shown +
         " is sound but no longer as it was; torvdb list " + shown + " shows what it holds";
}

}  // namespace store
