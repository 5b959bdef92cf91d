// What a change that failed left of a collection, said only as found: the
// writers note the state of the collection they begin from (at their check
// before the change, store/collection_check.h), and a command whose change
// failed asks WhatAFailedChangeLeft, which opens the collection again and
// reads it whole. "Left as it was" is then a fact, not a hope: a commit
// that failed in a way the engine could not undo is told as what it is.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "store/collection_check.h"

namespace store {

// The words for what the failed change left in `dir` (`shown` is how the
// user named it): "the collection in SHOWN was left as it was" when no
// change in `dir` got as far as its commit in this process (before that a
// change writes nothing the collection's readers read: an add's bodies go
// into torvdb.dat at its commit, a build writes files of its own), or when
// the collection, opened again and read whole, is the state the change
// began from; otherwise what is true of it, and how to look. Called once
// the change's writer is closed.
std::string WhatAFailedChangeLeft(const std::string& dir, const std::string& shown,
                                  platform::FileSystem& files = platform::RealFileSystem());

namespace internal {

// Forgets what an earlier change in `dir` noted: a change begins.
void NoteChangeBegins(const std::string& dir);
// Notes the state a change in `dir` begins from (the last note counts).
void NoteStateBeforeChange(const std::string& dir, const CollectionState& state);
// Notes that the change in `dir` begins to commit: from here a failure may
// have reached the collection's files.
void NoteCommitBegins(const std::string& dir);

}  // namespace internal
}  // namespace store
