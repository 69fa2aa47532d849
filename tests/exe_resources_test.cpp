// archive_patcher.exe as Windows itself reads it: the version that Explorer
// shows, the manifest that UAC and the loader act on, and the header flags
// that the loader reads. Runs in the folder that holds the .exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::wstring patcher_path()
{
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(L"archive_patcher.exe", MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(full, n) : std::wstring();
}

class version_info : public testing::Test {
  protected:
    void SetUp() override
    {
        const std::wstring path = patcher_path();
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource";
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    }
    std::wstring text(const std::wstring& name)
    {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring key = L"\\StringFileInfo\\040904b0\\" + name;
        if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0)
            return L"(missing)";
        return static_cast<const wchar_t*>(value);
    }
    std::vector<unsigned char> block;
};

TEST_F(version_info, numbers_are_the_projects_version)
{
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(VERSION_MAJOR << 16 | VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(VERSION_PATCH << 16));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(version_info, strings_name_the_program_and_its_version)
{
    EXPECT_EQ(text(L"FileVersion"), L"" PROJECT_VERSION);
    EXPECT_EQ(text(L"ProductVersion"), L"" PROJECT_VERSION);
    EXPECT_EQ(text(L"ProductName"), L"archive_patcher");
    EXPECT_EQ(text(L"InternalName"), L"archive_patcher");
    EXPECT_EQ(text(L"OriginalFilename"), L"archive_patcher.exe");
    EXPECT_NE(text(L"FileDescription").find(L"STG_Player01.png"), std::wstring::npos);
}

std::string manifest()
{
    HMODULE exe = LoadLibraryExW(patcher_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (exe == nullptr)
        return "(cannot load)";
    std::string text = "(missing)";
    if (HRSRC found = FindResource(exe, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST)) {
        const void* data = LockResource(LoadResource(exe, found));
        if (data != nullptr)
            text.assign(static_cast<const char*>(data), SizeofResource(exe, found));
    }
    FreeLibrary(exe);
    return text;
}

TEST(manifest, runs_as_the_invoker_on_every_system_from_vista_on)
{
    const std::string m = manifest();
    EXPECT_NE(m.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos)
        << m;
    for (const char* system : {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                               "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                               "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
        EXPECT_NE(m.find(std::string("<supportedOS Id=\"{") + system + "}\"/>"), std::string::npos) << system;
    EXPECT_NE(m.find(R"(version=")" PROJECT_VERSION R"(.0")"), std::string::npos) << m;
}

TEST(pe_header, large_address_aware_console_program_without_a_time_stamp)
{
    std::ifstream in(std::filesystem::path(patcher_path()), std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    IMAGE_DOS_HEADER dos;
    ASSERT_GE(file.size(), sizeof dos);
    std::memcpy(&dos, file.data(), sizeof dos);
    const auto at = static_cast<std::size_t>(dos.e_lfanew);
    IMAGE_NT_HEADERS32 nt;
    ASSERT_GE(file.size(), at + sizeof nt);
    std::memcpy(&nt, file.data() + at, sizeof nt);
    ASSERT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(nt.FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE);
    EXPECT_EQ(nt.FileHeader.TimeDateStamp, 0u);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

} // namespace
