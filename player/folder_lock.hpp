// One of the two programs at a time in a folder, and the patcher that one
// started: the folder's lock, taken on what the folder is rather than on
// the path it was reached by. Everything that differs between Windows and
// Linux here lives in folder_lock_posix.cpp and folder_lock_win32.cpp.
#pragma once

#include "whole_file.hpp"

enum class lock_state {
    held,           // this process holds the folder
    held_elsewhere, // another window, or the patcher of one, holds it
    not_lockable    // the folder cannot be locked; it is not worked on
};

// Keeps the folder for as long as it lives, and the patcher started with
// it for as long as that runs, so that no second window acts on what the
// first one judged, not even once the first is killed. Every drive letter,
// link or other name of the folder gives the same lock. Nothing is written
// anywhere for it, and a crash leaves nothing behind: the lock ends with the
// last process that holds it.
class folder_lock {
  public:
    explicit folder_lock(const path_string& folder);
    ~folder_lock();
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    lock_state state() const { return state_; }

#ifdef _WIN32
    // The lock's handle, made to be inherited: the patcher is started with
    // inherited handles, and holds the lock on for as long as it runs.
    void* inherited_handle() const
    {
        return mutex_;
    }
#else
    // Lets the lock's descriptors, closed on exec, live on through the next
    // exec: the patcher's child process calls it between fork and exec
    // (it calls nothing but fcntl), and the patcher holds the lock on.
    bool hand_on_at_exec() const;
#endif

  private:
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int socket_ = -1;
    int folder_ = -1; // the folder opened and flock'd, where it can be opened
#endif
    lock_state state_ = lock_state::not_lockable;
};
