/*
 * Checks ZIP archives through libzip without decompressing their entries. Each public call opens
 * its own read-only handle, held by a smart pointer, so the calls share no state and the archive
 * is closed on return or throw. The structure check first opens and closes the entries by index,
 * then compares libzip's view with the central directory and local headers as read by
 * EstruturaZip. The encryption and password queries walk the same indexes but stop at the first
 * encrypted entry.
 */
#include "engine/zip/ZipVerificador.h"

#include "engine/zip/EstruturaZip.h"
#include "engine/zip/ZipAes.h"
#include "util/ErroLumivo.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct TFecharZip
{
    // Discarding closes the archive without writing anything back; unique_ptr skips this call when
    // the pointer is null.
    void operator()(zip_t *AZip) const { zip_discard(AZip); }
};
using TZip = std::unique_ptr<zip_t, TFecharZip>;

TZip AbrirZip(const QString &AArquivoZip)
{
#ifdef Q_OS_WIN
    const QByteArray Nome = AArquivoZip.toUtf8(); // libzip takes UTF-8 names on Windows
#else
    const QByteArray Nome = QFile::encodeName(AArquivoZip);
#endif
    int Codigo = 0;
    TZip Zip(zip_open(Nome.constData(), ZIP_RDONLY, &Codigo));
    if (!Zip) {
        // When zip_open fails there is no archive handle to ask for the reason, so the bare code
        // goes through a temporary zip_error_t. The text is copied into Motivo before
        // zip_error_fini, which may free it.
        zip_error_t Erro;
        zip_error_init_with_code(&Erro, Codigo);
        const QString Motivo = QString::fromUtf8(zip_error_strerror(&Erro));
        zip_error_fini(&Erro);
        throw EErroArquivo(u"Arquivo compactado inválido \"%1\": %2"_s.arg(AArquivoZip, Motivo));
    }
    return Zip;
}

bool EntradaCifrada(zip_t *AZip, zip_uint64_t AIndice)
{
    zip_stat_t St;
    zip_stat_init(&St);
    // An entry whose stat fails, or whose encryption method is not reported, counts as not
    // encrypted.
    return zip_stat_index(AZip, AIndice, 0, &St) == 0 && (St.valid & ZIP_STAT_ENCRYPTION_METHOD)
        && St.encryption_method != ZIP_EM_NONE;
}

[[noreturn]] void SenhaIncorreta(const QString &AArquivoZip)
{
    throw ESenhaArquivo(u"Senha incorreta para %1"_s.arg(QFileInfo(AArquivoZip).fileName()));
}

// Opens an encrypted entry with the password, which libzip checks against
// the entry's check value. Null when it does not open for another reason.
zip_file_t *AbrirComSenha(zip_t *AZip, zip_uint64_t AIndice, const QByteArray &ASenha, const QString &AArquivoZip)
{
    zip_file_t *Entrada = zip_fopen_index_encrypted(AZip, AIndice, 0, ASenha.constData());
    // Only the wrong-password code throws here; for other failures the caller gets null and builds
    // its own message while the archive still holds the error.
    if (!Entrada && zip_error_code_zip(zip_get_error(AZip)) == ZIP_ER_WRONGPASSWD)
        SenhaIncorreta(AArquivoZip);
    return Entrada;
}

// Every local header against the central directory, one after another.
void ConferirCabecalhosLocais(zip_t *AZip, const QString &AArquivoZip)
{
    using namespace EstruturaZip;
    TLeitorCentral Leitor(AArquivoZip);
    const std::vector<TEntradaCentral> Entradas = Leitor.Entradas();
    // The loop below uses one index for both lists, so the counts must match first.
    if (qint64(Entradas.size()) != zip_get_num_entries(AZip, 0))
        Leitor.Falhar(u"quantidade de entradas não confere"_s);
    for (size_t I = 0; I < Entradas.size(); ++I)
        Leitor.ConferirLocal(Entradas[I], [&] {
            const char *Nome = zip_get_name(AZip, zip_uint64_t(I), ZIP_FL_ENC_GUESS);
            return QString::fromUtf8(Nome ? Nome : "");
        });
}

} // namespace

void TZipVerificador::Verificar(const QString &AArquivoZip, const QString &ASenha)
{
    const TZip Zip = AbrirZip(AArquivoZip);
    const QByteArray Senha = ASenha.toUtf8();
    // The password is tried on the first encrypted entry: each try derives
    // keys on purpose slowly, and the full verification tries every entry.
    bool SenhaTestada = false;
    const zip_int64_t Qtd = zip_get_num_entries(Zip.get(), 0);
    // With a password and the entries plain, AES, AES, the first opens normally, the second with
    // the password, and the third raw through ZIP_FL_ENCRYPTED, which needs no key. With an empty
    // password both AES entries open raw and no password error can arise.
    for (zip_int64_t I = 0; I < Qtd; ++I) {
        zip_file_t *Entrada = nullptr;
        if (!EntradaCifrada(Zip.get(), zip_uint64_t(I)))
            Entrada = zip_fopen_index(Zip.get(), zip_uint64_t(I), 0);
        else if (!Senha.isEmpty() && !SenhaTestada) {
            Entrada = AbrirComSenha(Zip.get(), zip_uint64_t(I), Senha, AArquivoZip);
            SenhaTestada = true;
        } else
            Entrada = zip_fopen_index(Zip.get(), zip_uint64_t(I), ZIP_FL_ENCRYPTED);
        if (!Entrada) {
            const char *Nome = zip_get_name(Zip.get(), zip_uint64_t(I), ZIP_FL_ENC_GUESS);
            throw EErroArquivo(u"Arquivo compactado \"%1\": a entrada \"%2\" não pode ser lida: %3"_s.arg(
                AArquivoZip, QString::fromUtf8(Nome ? Nome : ""), QString::fromUtf8(zip_strerror(Zip.get()))));
        }
        zip_fclose(Entrada);
    }

    // Runs last, so a wrong password or an unreadable entry is reported before any header
    // mismatch.
    ConferirCabecalhosLocais(Zip.get(), AArquivoZip);
}

bool TZipVerificador::Cifrado(const QString &AArquivoZip)
{
    const TZip Zip = AbrirZip(AArquivoZip);
    const zip_int64_t Qtd = zip_get_num_entries(Zip.get(), 0);
    for (zip_int64_t I = 0; I < Qtd; ++I)
        if (EntradaCifrada(Zip.get(), zip_uint64_t(I)))
            return true;
    return false;
}

bool TZipVerificador::SenhaConfere(const QString &AArquivoZip, const QString &ASenha)
{
    const TZip Zip = AbrirZip(AArquivoZip);
    const QByteArray Senha = ASenha.toUtf8();
    const zip_int64_t Qtd = zip_get_num_entries(Zip.get(), 0);
    for (zip_int64_t I = 0; I < Qtd; ++I) {
        if (!EntradaCifrada(Zip.get(), zip_uint64_t(I)))
            continue;
        // An empty password fails only once an encrypted entry is found.
        if (Senha.isEmpty())
            return false;
        try {
            zip_file_t *Entrada = AbrirComSenha(Zip.get(), zip_uint64_t(I), Senha, AArquivoZip);
            if (!Entrada)
                throw EErroArquivo(u"Arquivo compactado \"%1\": a entrada %2 não pode ser lida: %3"_s.arg(
                    AArquivoZip, QString::number(I), QString::fromUtf8(zip_strerror(Zip.get()))));
            zip_fclose(Entrada);
        } catch (const ESenhaArquivo &) {
            // Only a wrong password becomes false; the EErroArquivo for an entry that does not
            // open goes on to the caller.
            return false;
        }
        // One entry tells: every entry of an archive of ours has the same password.
        return true;
    }
    // Reached when no entry is encrypted: any password, even an empty one, then passes.
    return true;
}
