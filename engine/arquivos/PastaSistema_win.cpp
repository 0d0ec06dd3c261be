/*
 * Lists a folder with QDir and takes identities from a handle opened on the folder itself. Only
 * folders get an Id; other entries keep the zero pair. A folder whose identity cannot be read is
 * listed as Inacessivel, so an item marked Pasta has an Id that was really read.
 */
#include "engine/arquivos/PastaSistema.h"

#include "util/ErroLumivo.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

// Volume serial number and file index of a folder (links followed).
bool IdDe(const QString &APasta, TPastaSistema::TIdentidade &AId)
{
    // Access 0 asks for attributes only, and FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW
    // open a folder.
    const HANDLE H = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(APasta).utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (H == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION Info = {};
    const bool Ok = GetFileInformationByHandle(H, &Info) != 0;
    CloseHandle(H);
    // AId is written only on success. The two index halves form one 64-bit number: high 1 and low
    // 2 give 0x100000002.
    if (Ok)
        AId = {quint64(Info.dwVolumeSerialNumber),
               (quint64(Info.nFileIndexHigh) << 32) | quint64(Info.nFileIndexLow)};
    return Ok;
}

} // namespace

std::vector<TPastaSistema::TItem> TPastaSistema::Ler(const QString &APasta)
{
    const QDir Dir(APasta);
    if (!Dir.isReadable())
        throw EErroArquivo(u"Não foi possível ler a pasta \"%1\""_s.arg(APasta));
    std::vector<TItem> Itens;
    const QFileInfoList Lista = Dir.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &F : Lista) {
        TItem Item;
        Item.Nome = F.fileName();
        Item.Link = F.isSymLink() || F.isJunction();
        if (F.isDir()) {
            Item.Tipo = IdDe(F.filePath(), Item.Id) ? TTipo::Pasta : TTipo::Inacessivel;
        } else if (F.isFile()) {
            Item.Tipo = TTipo::Arquivo;
        } else if (F.exists()) {
            // An entry that fails all three tests, such as a link whose target is gone, keeps the
            // initial Inacessivel.
            Item.Tipo = TTipo::Outro;
        }
        Itens.push_back(std::move(Item));
    }
    return Itens;
}

TPastaSistema::TIdentidade TPastaSistema::Identidade(const QString &APasta)
{
    TIdentidade Id;
    if (!IdDe(APasta, Id))
        throw EErroArquivo(u"Não foi possível ler a pasta \"%1\""_s.arg(APasta));
    return Id;
}
