/*
 * Puts Qt's own widgets into Swedish by two routes. Texts go through translators on the
 * application: Qt's installed catalogue is asked first, and a built-in table answers what it
 * leaves untranslated. File dates and sizes are data rather than texts, so a proxy model over the
 * dialog's file model rewrites them cell by cell. The texts must be installed after the
 * application object exists, and before a dialog is built if its labels are to be Swedish from the
 * start.
 */
#include "app/window/swedish_qt.h"

#include <QApplication>
#include <QDateTime>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <map>
#include <string_view>

#include "app/window/qt_text.h"

namespace zx::window {
namespace {

// Qt's own texts that its Swedish catalogue may lack: the edits' right-click menus and the
// dialogs' buttons.
class SwedishFallback : public QTranslator {
 public:
  // No catalogue file is loaded here, so the base class would report empty, and installTranslator
  // would then send no LanguageChange event to widgets already open.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    // Keys match by content, ampersand included: "&Delete" gives "&Ta bort", while "Delete" gives
    // "Ta bort".
    static const std::map<std::string_view, std::string_view> texts = {
        {"&Undo", "&Ångra"},
        {"&Redo", "&Gör om"},
        {"Cu&t", "Klipp &ut"},
        {"&Copy", "&Kopiera"},
        {"&Paste", "Klistra &in"},
        {"Delete", "Ta bort"},
        {"Select All", "Markera allt"},
        {"Copy &Link Location", "Kopiera &länkadress"},
        {"Insert Unicode control character", "Infoga Unicode-styrtecken"},
        {"&Open", "&Öppna"},
        {"Open", "Öppna"},
        {"Cancel", "Avbryt"},
        {"&Cancel", "&Avbryt"},
        {"Look in:", "Leta i:"},
        {"Back", "Bakåt"},
        {"Forward", "Framåt"},
        {"Parent Directory", "Överliggande mapp"},
        {"Create New Folder", "Skapa ny mapp"},
        {"List View", "Listvy"},
        {"OK", "OK"},
        {"&OK", "&OK"},
        {"Computer", "Dator"},
        {"My Computer", "Den här datorn"},
        {"Folder", "Mapp"},
        {"File", "Fil"},
        {"%1 File", "%1-fil"},
        {"Drive", "Enhet"},
        {"Unknown", "Okänd"},
        {"Name", "Namn"},
        {"Size", "Storlek"},
        {"Type", "Typ"},
        {"Kind", "Sort"},
        {"Date Modified", "Ändrad"},
        {"File &name:", "Fil&namn:"},
        {"Files of type:", "Filtyp:"},
        {"Detail View", "Detaljvy"},
        {"Recent Places", "Senaste platser"},
        {"Show &hidden files", "Visa &dolda filer"},
        {"&New Folder", "&Ny mapp"},
        {"New Folder", "Ny mapp"},
        {"&Rename", "&Byt namn"},
        {"&Delete", "&Ta bort"},
        {"Go back", "Gå bakåt"},
        {"Go forward", "Gå framåt"},
        {"Go to the parent directory", "Gå till överliggande mapp"},
        {"Create a New Folder", "Skapa en ny mapp"},
        {"Change to list view mode", "Visa som lista"},
        {"Change to detail view mode", "Visa med detaljer"},
        {"Sidebar", "Sidopanel"},
        {"List of places and bookmarks", "Platser och bokmärken"},
        {"Look in", "Leta i"},
    };
    // A null QString means "not translated here", so Qt goes on to the next translator and finally
    // to the source text.
    if (context == nullptr || source == nullptr) return {};
    const std::string_view from(context);
    // The table is keyed by source text alone; this list keeps common words such as "Name" or
    // "Open" in other classes from being caught.
    if (from != "QLineEdit" && from != "QWidgetTextControl" && from != "QPlatformTheme" && from != "QDialogButtonBox" &&
        from != "QFileDialog" && from != "QFileSystemModel" && from != "QAbstractFileIconProvider" &&
        from != "QFileIconProvider") {
      return {};
    }
    const auto found = texts.find(source);
    if (found == texts.end()) return {};
    return qt_text(found->second);
  }
};

// The file list's dates and sizes as a Swedish reader writes them ("2026-12-16 09:30", "1,2 kB"):
// Qt's file model writes them in the system's locale, which is English on many installations.
class SwedishFileFacts : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // Columns 1 and 3 are the file model's size and modification date. Other roles, such as icons
    // and alignment, pass through unchanged.
    if (role != Qt::DisplayRole || files == nullptr || (index.column() != 1 && index.column() != 3)) {
      return QIdentityProxyModel::data(index, role);
    }
    // The file model accepts only its own indexes, so the proxy's index is mapped before any
    // lookup.
    const QModelIndex source = mapToSource(index);
    const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
    if (index.column() == 3) {
      const QDateTime modified = files->lastModified(source);
      return modified.isValid() ? swedish.toString(modified, QLocale::ShortFormat) : QString();
    }
    // Folders get an empty size cell.
    return files->isDir(source) ? QString() : swedish.formattedDataSize(files->size(source));
  }
};

}  // namespace

// The caller owns the dialog, but a non-null parent also deletes its children, so the result must
// be destroyed before the parent.
std::unique_ptr<QFileDialog> open_file_dialog(QWidget* parent, const QString& title, const QString& filter) {
  auto dialog = std::make_unique<QFileDialog>(parent, title, QString(), filter);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's own dialog, whose texts and facts are Swedish (a desktop's dialog has its own language).
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // Must follow DontUseNativeDialog: Qt ignores a proxy model while a native dialog is in use. The
  // dialog sets its file model as the proxy's source and, as parent, deletes the proxy.
  dialog->setProxyModel(new SwedishFileFacts(dialog.get()));
  return dialog;
}

void install_swedish_texts() {
  static bool installed = false;
  // Without an application nothing is marked as done, so a later call can still install.
  if (installed || qApp == nullptr) return;
  installed = true;
  const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
  QLocale::setDefault(swedish);
  // Searched last: what Qt's own Swedish catalogue does not hold.
  qApp->installTranslator(new SwedishFallback());
  // Qt asks the translator installed last first, so the catalogue has to come after the fallback
  // to take precedence.
  auto* catalogue = new QTranslator(qApp);
  if (catalogue->load(swedish, "qt", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    qApp->installTranslator(catalogue);
  } else {
    delete catalogue;
  }
}

}  // namespace zx::window
