/*
 * Supplies the secret-protection key on Windows from a file that holds it wrapped by the user's
 * data protection. ChaveAtual holds GMutexChave for the whole call and lets LerChave read the file
 * and unwrap it, or reuse the cached key when the contents have not changed. If the file is absent
 * and creation was requested, CriarChave wraps a random key, writes it under a temporary name and
 * moves it into place. The file is then read back, so a key published first by another process is
 * the one used.
 */
#include "util/ProtecaoSenha.h"

#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <windows.h>
#include <wincrypt.h>

#ifdef _MSC_VER
#pragma comment(lib, "crypt32.lib")
#endif

using namespace Qt::StringLiterals;

// Key store of the secret protection on Windows: the 32 random bytes of the
// key are kept in the key folder wrapped by the user's data protection
// (CryptProtectData), so only this user on this machine can unwrap them.
// Wrapping the key instead of every value keeps the protected values short
// (they fit the password columns of the settings table).

namespace LumivoProtecao {
bool ChaveAtual(const QString &APasta, bool ACriar, QByteArray &AChave);
} // namespace LumivoProtecao

namespace {
constexpr qsizetype TamChave = 32;

struct TChaveGuardada
{
    // Compared with the file on each read, so a replaced file is noticed without relying on its
    // times, and unwrapping is skipped while it is the same.
    QByteArray Envelope; // file contents
    QByteArray Chave;
};

QMutex GMutexChave;
// Guarded by GMutexChave.
QHash<QString, TChaveGuardada> GCache; // by key file path

// Wrapping and unwrapping must pass the same bytes, or CryptUnprotectData refuses the file.
QByteArray Entropia()
{
    return TProtecaoSenha::Prefixo().toLatin1();
}

// Leaves AChave untouched on failure, including when the unwrapped data is not exactly 32 bytes.
bool Desembrulhar(const QByteArray &AEnvelope, QByteArray &AChave)
{
    QByteArray Ent = Entropia();
    // DATA_BLOB has no const pointer; the cast is for an input that is only read.
    DATA_BLOB Entrada{DWORD(AEnvelope.size()), reinterpret_cast<BYTE *>(const_cast<char *>(AEnvelope.constData()))};
    DATA_BLOB BlobEnt{DWORD(Ent.size()), reinterpret_cast<BYTE *>(Ent.data())};
    DATA_BLOB Saida{0, nullptr};
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail instead of showing a prompt.
    if (!CryptUnprotectData(&Entrada, nullptr, &BlobEnt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &Saida))
        return false;
    const bool Ok = Saida.cbData == DWORD(TamChave);
    if (Ok)
        AChave = QByteArray(reinterpret_cast<const char *>(Saida.pbData), TamChave);
    // The system allocated this buffer and it holds the clear key, so it is wiped before being
    // released with LocalFree.
    SecureZeroMemory(Saida.pbData, Saida.cbData);
    LocalFree(Saida.pbData);
    return Ok;
}

bool Embrulhar(const unsigned char *AChave, QByteArray &AEnvelope)
{
    QByteArray Ent = Entropia();
    DATA_BLOB Entrada{DWORD(TamChave), const_cast<BYTE *>(AChave)};
    DATA_BLOB BlobEnt{DWORD(Ent.size()), reinterpret_cast<BYTE *>(Ent.data())};
    DATA_BLOB Saida{0, nullptr};
    if (!CryptProtectData(&Entrada, nullptr, &BlobEnt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &Saida))
        return false;
    // Copied into a QByteArray because the system's buffer must be released with LocalFree.
    AEnvelope = QByteArray(reinterpret_cast<const char *>(Saida.pbData), int(Saida.cbData));
    LocalFree(Saida.pbData);
    return true;
}

// There is no separate state for read errors: a file that exists but cannot be opened counts as
// Invalida and so is not replaced.
enum class EEstado { Ok, Ausente, Invalida };

// Caller holds GMutexChave.
EEstado LerChave(const QString &AArquivo, QByteArray &AChave)
{
    QFile Arq(AArquivo);
    if (!Arq.exists())
        return EEstado::Ausente;
    if (!Arq.open(QIODevice::ReadOnly))
        return EEstado::Invalida;
    // The cap bounds the memory used if the file is unexpectedly large; a wrapped 32-byte key is
    // far smaller.
    const QByteArray Envelope = Arq.read(64 * 1024);
    Arq.close();

    const auto It = GCache.constFind(AArquivo);
    if (It != GCache.constEnd() && It->Envelope == Envelope) {
        AChave = It->Chave;
        return EEstado::Ok;
    }
    QByteArray Chave;
    if (!Desembrulhar(Envelope, Chave))
        return EEstado::Invalida;
    GCache.insert(AArquivo, TChaveGuardada{Envelope, Chave});
    AChave = Chave;
    return EEstado::Ok;
}

// Caller holds GMutexChave.
void CriarChave(const QString &APasta, const QString &AArquivo)
{
    if (!QDir().mkpath(APasta))
        throw EErroArquivo(u"Não foi possível criar a pasta da chave de proteção de senhas: %1"_s.arg(APasta));

    unsigned char Chave[TamChave];
    if (RAND_bytes(Chave, int(TamChave)) != 1)
        throw EErroLumivo(u"Não foi possível gerar a chave de proteção de senhas (gerador aleatório indisponível)."_s);
    QByteArray Envelope;
    const bool Ok = Embrulhar(Chave, Envelope);
    // Wiped before the result is tested, so the clear key is gone on both outcomes.
    SecureZeroMemory(Chave, sizeof Chave);
    if (!Ok)
        throw EErroLumivo(u"Não foi possível proteger a chave de senhas (erro %1 do Windows)."_s.arg(GetLastError()));

    unsigned char Sufixo[8];
    RAND_bytes(Sufixo, int(sizeof Sufixo));
    const QString Temp = AArquivo + u".tmp-"_s
                         + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(Sufixo), sizeof Sufixo).toHex());
    QFile Arq(Temp);
    // NewOnly refuses an existing name, a short write counts as failure, and flush brings out
    // write errors before the file is published.
    if (!Arq.open(QIODevice::WriteOnly | QIODevice::NewOnly) || Arq.write(Envelope) != Envelope.size() || !Arq.flush()) {
        Arq.remove();
        throw EErroArquivo(u"Não foi possível criar a chave de proteção de senhas em %1."_s.arg(AArquivo));
    }
    // An open handle would block the move.
    Arq.close();

    // Without MOVEFILE_REPLACE_EXISTING the move fails when another thread or
    // process published a key first; that one is used then.
    const std::wstring De = QDir::toNativeSeparators(Temp).toStdWString();
    const std::wstring Para = QDir::toNativeSeparators(AArquivo).toStdWString();
    if (!MoveFileExW(De.c_str(), Para.c_str(), MOVEFILE_WRITE_THROUGH)) {
        // Read before the removal below, which may change the last error.
        const DWORD E = GetLastError();
        QFile::remove(Temp);
        // Losing the race is not an error: the function returns normally and ChaveAtual reads the
        // winner's key.
        if (E != ERROR_ALREADY_EXISTS && E != ERROR_FILE_EXISTS)
            throw EErroArquivo(u"Não foi possível criar a chave de proteção de senhas em %1 (erro %2 do Windows)."_s
                                   .arg(AArquivo)
                                   .arg(E));
    }
}
} // namespace

bool LumivoProtecao::ChaveAtual(const QString &APasta, bool ACriar, QByteArray &AChave)
{
    const QString Arquivo = QDir(APasta).filePath(u"chave-segredos.bin"_s);
    QMutexLocker L(&GMutexChave);

    EEstado Estado = LerChave(Arquivo, AChave);
    // Only an absent file leads to creation; the second read then decides the result.
    if (Estado == EEstado::Ausente && ACriar) {
        CriarChave(APasta, Arquivo);
        Estado = LerChave(Arquivo, AChave);
    }
    // A caller that did not ask for creation gets false instead of an exception.
    if (Estado == EEstado::Ok || !ACriar)
        return Estado == EEstado::Ok;
    throw EErroArquivo(u"A chave de proteção de senhas em %1 não pôde ser lida (arquivo danificado ou de "
                       u"outro usuário). Apague o arquivo para gerar uma nova; as senhas gravadas precisarão "
                       u"ser informadas novamente."_s.arg(Arquivo));
}
