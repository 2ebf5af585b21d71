#include <windows.h>
#include <shobjidl.h>

#include <string>

#include "desktop/folder_dialog.h"
#include "platform/path_attributes.h"
#include "platform/wide.h"

namespace vendrel::platform {
namespace {

constexpr std::string_view message = "Could not open the folder picker";

Error com_error(HRESULT hr) {
  char code[32];
  wsprintfA(code, "HRESULT 0x%08lx", static_cast<unsigned long>(hr));
  return Error(std::string(message)).with_cause(code);
}

template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

}  // namespace

Result<std::optional<std::filesystem::path>> choose_folder(std::string_view title,
                                                           const std::filesystem::path& start) {
  // This runs on a thread of its own; the dialog needs a single-threaded apartment there.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(init)) return fail(com_error(init));
  struct Uninit {
    ~Uninit() { CoUninitialize(); }
  } uninit;

  Released<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p));
  if (FAILED(hr)) return fail(com_error(hr));
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  const std::wstring wide_title = wide_from_utf8(title);
  dialog.p->SetTitle(wide_title.c_str());
  // The nearest folder that exists, at any depth.
  const auto is_folder = [](const std::filesystem::path& path) {
    auto attributes = read_own_attributes(path);
    return attributes && attributes->kind == PathKind::folder;
  };
  std::filesystem::path where = start;
  while (!where.empty() && where != where.root_path() && !is_folder(where))
    where = where.parent_path();
  if (!where.empty()) {
    Released<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(where.c_str(), nullptr, IID_PPV_ARGS(&folder.p))))
      dialog.p->SetFolder(folder.p);
  }
  hr = dialog.p->Show(nullptr);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::filesystem::path>();
  if (FAILED(hr)) return fail(com_error(hr));
  Released<IShellItem> item;
  hr = dialog.p->GetResult(&item.p);
  if (FAILED(hr)) return fail(com_error(hr));
  PWSTR chosen = nullptr;
  hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &chosen);
  if (FAILED(hr)) return fail(com_error(hr));
  std::filesystem::path path(chosen);
  CoTaskMemFree(chosen);
  return std::optional<std::filesystem::path>(std::move(path));
}

}  // namespace vendrel::platform
