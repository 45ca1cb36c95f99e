// The application's resources, built into the executable: its signature, type, version, launch
// flags, its two icons and the vector source they are drawn from (data/icons).
#include <IconData.h>
#include <ResourceRecord.h>
#include <Resources.h>

namespace {

constexpr version_info kVersion = {2, 0, 0, B_BETA_VERSION, 0, "", ""};

CORVANE_RESOURCE constexpr auto kSignature = BPrivate::MakeStringResource(
    B_MIME_STRING_TYPE, "BEOS:APP_SIG", "application/x-vnd.Mossgrave-CorvaneLogViewer2PR2.5");
CORVANE_RESOURCE constexpr auto kType = BPrivate::MakeStringResource(
    B_MIME_STRING_TYPE, "BEOS:TYPE", "application/x-vnd.Be-elfexecutable");
CORVANE_RESOURCE constexpr auto kVersionResource =
    BPrivate::MakeResource(B_VERSION_INFO_TYPE, "BEOS:APP_VERSION", kVersion);
CORVANE_RESOURCE constexpr auto kFlags =
    BPrivate::MakeResource(B_APP_FLAGS_TYPE, "BEOS:APP_FLAGS", uint32{B_SINGLE_LAUNCH});
CORVANE_RESOURCE constexpr auto kLargeIcon =
    BPrivate::MakeResource(B_LARGE_ICON_TYPE, "BEOS:L:STD_ICON", kLargeIconData);
CORVANE_RESOURCE constexpr auto kMiniIcon =
    BPrivate::MakeResource(B_MINI_ICON_TYPE, "BEOS:M:STD_ICON", kMiniIconData);

// The icon at any other size is drawn from this, as the platform's vector icons are.
CORVANE_RESOURCE constexpr auto kVectorIcon =
    BPrivate::MakeStringResource('VICN', "BEOS:ICON", kVectorIconData);

} // namespace
