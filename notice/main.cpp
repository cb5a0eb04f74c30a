// Korvella32: tells the user on 32-bit Windows that the game needs 64-bit
// Windows and links to its store page. Built without the C runtime, so the
// only imports are KERNEL32, USER32 and SHELL32.
#include <windows.h>
// These two need windows.h first.
#include <commctrl.h>
#include <shellapi.h>

#include "resource.h"
#include "store_address.h"

namespace {

// Set per build (WN_STORE_ADDRESS); passed to the shell exactly as configured.
constexpr wchar_t kStoreAddress[] = WN_STORE_ADDRESS;

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NOTIFY: {
            const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom == IDC_STORE_LINK && (header->code == NM_CLICK || header->code == NM_RETURN)) {
                ShellExecuteW(nullptr, L"open", kStoreAddress, nullptr, nullptr, SW_SHOWNORMAL);
            }
            return FALSE;  // the dialog stays open either way
        }
        case WM_COMMAND:
            // Only OK ends the dialog; IDCANCEL (Escape, Alt+F4, close box) is ignored.
            if (LOWORD(wParam) == IDOK) {
                EndDialog(hwnd, static_cast<INT_PTR>(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;  // WM_INITDIALOG too: the dialog manager is not asked to set the focus
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    // A failure (-1 or 0) changes nothing: the exit code is 0 regardless.
    DialogBoxParamW(hInstance, MAKEINTRESOURCEW(IDD_NOTICE), nullptr, DialogProc, 0);
    return 0;
}

// Our own process entry point in place of the C runtime's start-up code: no
// command-line parsing, no static constructors, nothing but WinMain.
extern "C" void WINAPI NoticeEntry() {
    ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWDEFAULT)));
}
