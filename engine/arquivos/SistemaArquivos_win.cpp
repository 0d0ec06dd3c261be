/*
 * Carries out the file operations with Win32 calls, on paths that Largo turns into native wide
 * strings. Identidade builds "volume serial:file index" from an open handle, and MesmoArquivo
 * compares those before it falls back to names, without regard to case. Handles sit in TAlca, so
 * returns and throws need no closing code. Failed creation, renaming and appending throw
 * EErroArquivo with the system's text.
 */
#include "engine/arquivos/SistemaArquivos.h"

#include "util/ErroLumivo.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

std::wstring Largo(const QString &ACaminho)
{
    return QDir::toNativeSeparators(ACaminho).toStdWString();
}

[[noreturn]] void Falhar(const QString &ACaminho, DWORD AErro)
{
    throw EErroArquivo(u"%1: %2"_s.arg(ACaminho, qt_error_string(static_cast<int>(AErro))));
}

// Closes the handle when the scope ends. In the Falhar calls GetLastError is evaluated before
// that, so CloseHandle cannot change the reported error.
struct TAlca
{
    HANDLE H = INVALID_HANDLE_VALUE;
    ~TAlca()
    {
        if (H != INVALID_HANDLE_VALUE)
            CloseHandle(H);
    }
};

} // namespace

QString TSistemaArquivos::PastaTrabalhoPadrao()
{
    // The per-user temporary folder (GetTempPath) already belongs to the user.
    return QDir::tempPath() + u"/LumivoBackup"_s;
}

void TSistemaArquivos::PrepararPastaPrivada(const QString &APasta)
{
    if (!QFileInfo(APasta).isDir() && !QDir().mkpath(APasta))
        throw EErroArquivo(u"Não foi possível criar a pasta temporária: %1"_s.arg(APasta));
}

bool TSistemaArquivos::AbertaParaOutros(const QString &)
{
    // Access lists are not judged here: the default folder is per user.
    return false;
}

QString TSistemaArquivos::Identidade(const QString &ACaminho)
{
    if (ACaminho.isEmpty())
        return QString();
    TAlca A;
    // Access 0 together with full sharing lets a file be identified while another program has it
    // open. FILE_FLAG_BACKUP_SEMANTICS is needed for folders, and links are followed because
    // FILE_FLAG_OPEN_REPARSE_POINT is not given.
    A.H = CreateFileW(Largo(ACaminho).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (A.H == INVALID_HANDLE_VALUE)
        return QString();
    BY_HANDLE_FILE_INFORMATION Info = {};
    if (!GetFileInformationByHandle(A.H, &Info))
        return QString();
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    const quint64 Indice = (static_cast<quint64>(Info.nFileIndexHigh) << 32) | Info.nFileIndexLow;
    return u"%1:%2"_s.arg(static_cast<qulonglong>(Info.dwVolumeSerialNumber)).arg(Indice);
}

QString TSistemaArquivos::Dispositivo(const QString &ACaminho)
{
    // The volume's mount point (a drive's root, a share's root or a folder
    // a volume is mounted on); the path need not exist yet.
    if (ACaminho.isEmpty())
        return QString();
    const std::wstring Caminho = Largo(QFileInfo(ACaminho).absoluteFilePath());
    wchar_t Volume[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(Caminho.c_str(), Volume, MAX_PATH))
        return QString();
    // Lower case makes "C:\" and "c:\" the same answer, as callers compare these strings.
    return QString::fromWCharArray(Volume).toLower();
}

bool TSistemaArquivos::MesmoArquivo(const QString &A, const QString &B)
{
    if (A.isEmpty() || B.isEmpty())
        return false;
    const QString IdA = Identidade(A), IdB = Identidade(B);
    if (!IdA.isEmpty() && !IdB.isEmpty())
        return IdA == IdB;
    // With only one identity found, the paths are taken as different; names are compared only when
    // neither has one.
    if (!IdA.isEmpty() || !IdB.isEmpty())
        return false;
    const QFileInfo FA(A), FB(B);
    const QString PastaA = QFileInfo(FA.path()).canonicalFilePath();
    const QString PastaB = QFileInfo(FB.path()).canonicalFilePath();
    if (PastaA.isEmpty() || PastaB.isEmpty())
        return QDir::cleanPath(FA.absoluteFilePath()).compare(QDir::cleanPath(FB.absoluteFilePath()),
                                                              Qt::CaseInsensitive) == 0;
    // "Dados.zip" and "DADOS.ZIP" in one folder count as the same file, as Windows normally treats
    // them.
    return PastaA.compare(PastaB, Qt::CaseInsensitive) == 0
           && FA.fileName().compare(FB.fileName(), Qt::CaseInsensitive) == 0;
}

void TSistemaArquivos::CriarArquivoNovo(const QString &ACaminho)
{
    TAlca A;
    // CREATE_NEW fails when the name is already taken, so an existing file is neither opened nor
    // emptied. Share mode 0 keeps others out until the handle closes.
    A.H = CreateFileW(Largo(ACaminho).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (A.H == INVALID_HANDLE_VALUE)
        Falhar(ACaminho, GetLastError());
}

bool TSistemaArquivos::RemoverEntrada(const QString &ACaminho)
{
    const DWORD Atributos = GetFileAttributesW(Largo(ACaminho).c_str());
    if (Atributos == INVALID_FILE_ATTRIBUTES)
        return true;
    if ((Atributos & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    // A file that vanished after the attributes were read still counts as removed.
    return DeleteFileW(Largo(ACaminho).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void TSistemaArquivos::Renomear(const QString &AOrigem, const QString &ADestino)
{
    // Without MOVEFILE_REPLACE_EXISTING the move would fail when ADestino exists.
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk. Copying is not
    // allowed by the flags, so a file cannot move to another volume.
    if (!MoveFileExW(Largo(AOrigem).c_str(), Largo(ADestino).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw EErroArquivo(u"%1 -> %2: %3"_s.arg(AOrigem, ADestino,
                                                   qt_error_string(static_cast<int>(GetLastError()))));
}

void TSistemaArquivos::AnexarLinha(const QString &ACaminho, const QByteArray &ALinha)
{
    TAlca A;
    // FILE_APPEND_DATA without general write access puts the data at the end of the file. Others
    // may read meanwhile but not write, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself
    // instead of its target.
    A.H = CreateFileW(Largo(ACaminho).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (A.H == INVALID_HANDLE_VALUE)
        Falhar(ACaminho, GetLastError());
    const QByteArray Dados = ALinha + "\r\n";
    DWORD Escritos = 0;
    // The tests run from left to right, so the flush is tried only after the whole line was
    // accepted.
    if (!WriteFile(A.H, Dados.constData(), static_cast<DWORD>(Dados.size()), &Escritos, nullptr)
        || Escritos != static_cast<DWORD>(Dados.size()) || !FlushFileBuffers(A.H))
        Falhar(ACaminho, GetLastError());
}
