// A fresh temporary folder for a test's files, and a scoped change of the working directory.
// Tests run in parallel as separate processes, so each one makes its own folder under /tmp.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// Makes "/tmp/<tag>XXXXXX" (mkdtemp) and removes it with everything in it when it goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& tag) {
        std::string pattern = "/tmp/" + tag + "XXXXXX";
        if (mkdtemp(pattern.data())) m_Path = pattern;
    }
    ~TempFolder() { Remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // False when the folder could not be made (the path is empty then).
    bool Made() const { return !m_Path.empty(); }
    const std::string& Path() const { return m_Path; }
    std::string File(const std::string& name) const { return m_Path + "/" + name; }

    // Removes the folder now; true when it is gone. Later calls (and the destructor) do nothing.
    bool Remove() {
        if (m_Path.empty() || m_Removed) return true;
        m_Removed = true;
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
        return !ec;
    }

private:
    std::string m_Path;
    bool m_Removed = false;
};

// Enters a folder and returns to the previous working directory on Leave or in the destructor.
class ScopedChdir {
public:
    ScopedChdir() = default;
    explicit ScopedChdir(const std::string& folder) { Enter(folder); }
    ~ScopedChdir() {
        if (m_Entered) {
            EXPECT_TRUE(Leave()) << "cannot return to " << m_Previous;
        }
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

    // Notes the working directory and enters `folder`; false when either step fails.
    bool Enter(const std::string& folder) {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return false;
        m_Previous = cwd;
        if (chdir(folder.c_str()) != 0) return false;
        m_Entered = true;
        return true;
    }
    // Back to the directory noted by Enter (wherever the test went since); false when that fails.
    // Without a successful Enter there is nothing to undo.
    bool Leave() {
        if (!m_Entered) return true;
        m_Entered = false;
        return chdir(m_Previous.c_str()) == 0;
    }

    bool Entered() const { return m_Entered; }
    // The working directory before Enter.
    const std::string& Previous() const { return m_Previous; }

private:
    std::string m_Previous;
    bool m_Entered = false;
};
