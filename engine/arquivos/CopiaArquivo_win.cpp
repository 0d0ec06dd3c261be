/*
 * Copies a file through Win32 handles in a loop of reads and writes with one 8 MiB buffer. Both
 * files are opened and compared before the target is emptied, and the loop then runs until a read
 * returns no bytes or a stop flag is set. TAlca closes the handles on every way out, and Falhar
 * reads the last system error, so it has to run before another call replaces it.
 */
#include "engine/arquivos/CopiaArquivo.h"

#include "util/ErroLumivo.h"

#include <QByteArray>
#include <QDir>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

struct TAlca
{
    HANDLE H = INVALID_HANDLE_VALUE;
    ~TAlca()
    {
        if (H != INVALID_HANDLE_VALUE)
            CloseHandle(H);
    }
};

[[noreturn]] void Falhar(const QString &ACaminho)
{
    throw EErroArquivo(u"%1: %2"_s.arg(ACaminho, qt_error_string(static_cast<int>(GetLastError()))));
}

} // namespace

bool TCopiaArquivo::Copiar(const QString &AOrigem, const QString &ADestino, const std::atomic<bool> *AInterromper,
                           TModo AModo, const std::atomic<bool> *AParar, TDisco ADisco)
{
    TAlca Origem, Destino;
    Origem.H = CreateFileW(QDir::toNativeSeparators(AOrigem).toStdWString().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (Origem.H == INVALID_HANDLE_VALUE)
        Falhar(AOrigem);
    BY_HANDLE_FILE_INFORMATION InfoOrigem = {};
    if (!GetFileInformationByHandle(Origem.H, &InfoOrigem))
        Falhar(AOrigem);

    // Opened without truncation: only once it is known not to be the source
    // itself may its content go. A new target never follows a reparse point.
    const bool Novo = AModo == TModo::Novo;
    // Share mode 0 keeps other opens of the target out until this handle closes.
    Destino.H = CreateFileW(QDir::toNativeSeparators(ADestino).toStdWString().c_str(), GENERIC_WRITE, 0, nullptr,
                            Novo ? CREATE_NEW : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | (Novo ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (Destino.H == INVALID_HANDLE_VALUE)
        Falhar(ADestino);
    BY_HANDLE_FILE_INFORMATION InfoDestino = {};
    if (!GetFileInformationByHandle(Destino.H, &InfoDestino))
        Falhar(ADestino);
    // The volume serial number and both halves of the file index identify the file itself, so the
    // comparison does not depend on how the paths are spelled.
    if (InfoDestino.dwVolumeSerialNumber == InfoOrigem.dwVolumeSerialNumber
        && InfoDestino.nFileIndexHigh == InfoOrigem.nFileIndexHigh
        && InfoDestino.nFileIndexLow == InfoOrigem.nFileIndexLow)
        throw EErroArquivo(u"%1: origem e destino são o mesmo arquivo."_s.arg(ADestino));
    LARGE_INTEGER Zero = {};
    // SetEndOfFile cuts at the file pointer, which therefore has to be at the start first.
    if (!SetFilePointerEx(Destino.H, Zero, nullptr, FILE_BEGIN) || !SetEndOfFile(Destino.H))
        Falhar(ADestino);

    QByteArray Buffer(8 * 1024 * 1024, Qt::Uninitialized);
    for (;;) {
        if ((AInterromper && AInterromper->load()) || (AParar && AParar->load()))
            return false;
        // A 20 MiB file takes reads of 8, 8 and 4 MiB, then one of 0 that ends the loop.
        DWORD Lidos = 0;
        if (!ReadFile(Origem.H, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Lidos, nullptr))
            Falhar(AOrigem);
        if (Lidos == 0)
            break;
        DWORD Escritos = 0;
        if (!WriteFile(Destino.H, Buffer.constData(), Lidos, &Escritos, nullptr) || Escritos != Lidos)
            Falhar(ADestino);
    }
    // Reached only after a full copy: a stop returns false earlier, without a flush.
    if (ADisco == TDisco::Gravado && !FlushFileBuffers(Destino.H))
        Falhar(ADestino);
    return true;
}
