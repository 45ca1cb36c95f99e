#include "FilePanel.h"

#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <cstdlib>
#include <string>

#include <AppDefs.h>
#include <Entry.h>
#include <Message.h>

#include "DisplayThread.h"
#include "NativeWindow.h"
#include "RefFilterProxy.h"

namespace {
// The platform's code for the files chosen in an open panel.
constexpr uint32 kRefsReceived = '_RRC';

// Qt's file dialog remembers its last folders in a settings file of Qt's, "QtProject.conf", in
// the user's configuration folder unless told otherwise. The program writes there only what the
// user asked for, so that history goes to the cache folder.
void KeepQtHistoryInTheCache()
{
    std::string cache;
    if (const char* folder = std::getenv("XDG_CACHE_HOME"); folder != nullptr && folder[0] == '/')
        cache = folder;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        cache = std::string(home) + "/.cache";
    else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
        cache = std::string(user->pw_dir) + "/.cache";
    else
        return;
    const QString folder = QFile::decodeName((cache + "/corvane-log-viewer").c_str());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

// The Qt window of the BWindow that the messenger aims at, if it has one.
QWidget* WindowOf(const BMessenger& target)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = dynamic_cast<BPrivate::NativeWindow*>(widget);
        if (window != nullptr && window->IsWindowOf(target))
            return window;
    }
    return nullptr;
}
} // namespace

BFilePanel::BFilePanel(file_panel_mode mode, BMessenger* target, const entry_ref* directory, uint32,
                       bool allowMultipleSelection, BMessage* message, BRefFilter* filter,
                       bool modal, bool hideWhenDone)
    : fMode(mode), fAllowMultipleSelection(allowMultipleSelection),
      fMessage(message != nullptr ? std::make_unique<BMessage>(*message) : nullptr),
      fFilter(filter), fModal(modal), fHideWhenDone(hideWhenDone), fConfirmsReplace(false),
      fShowing(false), fDialog(nullptr)
{
    if (target != nullptr)
        fTarget = *target;
    if (directory != nullptr && directory->IsSet())
        fDirectory = directory->Path();
}

BFilePanel::~BFilePanel()
{
    BPrivate::RunOnDisplay([this] {
        if (fDialog == nullptr)
            return;
        QObject::disconnect(fDialog, nullptr, nullptr, nullptr);
        delete fDialog;
        fDialog = nullptr;
    });
}

void BFilePanel::Show()
{
    fShowing = true;
    BPrivate::RunOnDisplay([this] {
        if (fDialog == nullptr)
            _CreateDialog();
        fDialog->setOption(QFileDialog::DontConfirmOverwrite, !fConfirmsReplace);
        fDialog->show();
        fDialog->raise();
        fDialog->activateWindow();
    });
}

void BFilePanel::Hide()
{
    fShowing = false;
    BPrivate::RunOnDisplay([this] {
        if (fDialog == nullptr || !fDialog->isVisible())
            return;
        fDialog->hide();
        _SendCancel();
    });
}

bool BFilePanel::IsShowing() const
{
    return fShowing;
}

void BFilePanel::SetTarget(BMessenger target)
{
    std::lock_guard<std::mutex> lock(fTargetMutex);
    fTarget = target;
}

void BFilePanel::SetConfirmsReplace(bool confirms)
{
    fConfirmsReplace = confirms;
}

BMessenger BFilePanel::Messenger() const
{
    std::lock_guard<std::mutex> lock(fTargetMutex);
    return fTarget;
}

BRefFilter* BFilePanel::RefFilter() const
{
    return fFilter;
}

file_panel_mode BFilePanel::PanelMode() const
{
    return fMode;
}

QFileDialog* BFilePanel::_NativeDialog() const
{
    return fDialog;
}

void BFilePanel::_CreateDialog()
{
    KeepQtHistoryInTheCache();
    const bool save = fMode == B_SAVE_PANEL;
    QWidget* owner = fModal ? WindowOf(Messenger()) : nullptr;
    fDialog = new QFileDialog(owner, save ? QStringLiteral("Save") : QStringLiteral("Open"));
    if (fModal)
        fDialog->setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // A window that owns the dialog takes it along when it goes.
    QObject::connect(fDialog, &QObject::destroyed, [this] {
        fDialog = nullptr;
        fShowing = false;
    });
    fDialog->setOption(QFileDialog::DontUseNativeDialog);
    fDialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (save)
        fDialog->setFileMode(QFileDialog::AnyFile);
    else if (fAllowMultipleSelection)
        fDialog->setFileMode(QFileDialog::ExistingFiles);
    else
        fDialog->setFileMode(QFileDialog::ExistingFile);
    if (fFilter != nullptr) {
        auto* proxy = new BPrivate::RefFilterProxy(fFilter, fDialog);
        fDialog->setProxyModel(proxy);
        // The folders let through depend on the folder shown.
        QObject::connect(fDialog, &QFileDialog::directoryEntered, proxy,
                         [proxy] { proxy->invalidate(); });
    }
    fDialog->setDirectory(fDirectory.empty() ? QDir::homePath()
                                             : QFile::decodeName(fDirectory.c_str()));
    QObject::connect(fDialog, &QDialog::finished, fDialog,
                     [this](int result) { _Finished(result == QDialog::Accepted); });
}

void BFilePanel::_Finished(bool accepted)
{
    fShowing = false;
    if (accepted)
        _SendAnswer();
    // The panel has gone: that is told after any answer, whatever the answer was.
    _SendCancel();
}

void BFilePanel::_SendCancel()
{
    BMessage cancel(B_CANCEL);
    // As the platform's panel does: the code of the panel's own message goes along, so that a
    // window with two panels tells them apart.
    if (fMessage)
        cancel.AddInt32("old_what", static_cast<int32>(fMessage->what));
    Messenger().SendMessage(&cancel);
}

void BFilePanel::_SendAnswer()
{
    const QStringList files = fDialog->selectedFiles();
    if (files.isEmpty())
        return;
    if (fMode == B_SAVE_PANEL) {
        BMessage request(fMessage ? fMessage->what : B_SAVE_REQUESTED);
        if (fMessage)
            request = *fMessage;
        const QFileInfo chosen(files.first());
        const entry_ref folder(QFile::encodeName(chosen.absolutePath()).constData());
        request.AddRef("directory", &folder);
        request.AddString("name", QFile::encodeName(chosen.fileName()).constData());
        Messenger().SendMessage(&request);
        return;
    }
    BMessage refs(fMessage ? fMessage->what : kRefsReceived);
    if (fMessage)
        refs = *fMessage;
    for (const QString& file : files) {
        const entry_ref ref(QFile::encodeName(file).constData());
        refs.AddRef("refs", &ref);
    }
    Messenger().SendMessage(&refs);
}
