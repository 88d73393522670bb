// AddressSanitizer settings of the web pane tests (read before ASAN_OPTIONS, which adds to them).
//
// new_delete_type_mismatch=0: QtWebEngine's Chromium allocates and frees some of its own
// objects with different static types (seen deleting a page: both the allocation and the
// sized delete inside libQt6WebEngineCore). ASan cannot suppress that check by place, so it is
// off for this program only; every other program keeps it.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
