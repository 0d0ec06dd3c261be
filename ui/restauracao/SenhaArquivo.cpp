/*
 * Settles which password a restore opens an archive with: no password for a plain archive, the
 * stored one when it fits, else one typed by the user and checked against the archive.
 */
#include "ui/restauracao/SenhaArquivo.h"

#include "engine/zip/ZipVerificador.h"
#include "store/DmBackup.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "util/ErroLumivo.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {
// Catches its own failure and returns empty, so SenhaParaRestaurar goes on to ask; if the
// exception got out, that function's catch would return without asking.
QString SenhaDasConfiguracoes()
{
    try {
        return DmBackup->LerConfiguracaoGeral().SenhaBackup;
    } catch (const std::exception &E) {
        // Without it the user is asked; the reason goes to the error output.
        qWarning("Senha dos backups não lida: %s", qUtf8Printable(MensagemDaExcecao(E)));
        return {};
    }
}
} // namespace

TSenhaArquivo SenhaParaRestaurar(QWidget *APai, const QString &AArquivoZip)
{
    TSenhaArquivo R;
    try {
        if (!TZipVerificador::Cifrado(AArquivoZip))
            return R;
        const QString Guardada = SenhaDasConfiguracoes();
        if (!Guardada.isEmpty() && TZipVerificador::SenhaConfere(AArquivoZip, Guardada)) {
            R.Senha = Guardada;
            return R;
        }
        const QString Nome = QFileInfo(AArquivoZip).fileName();
        R.Senha = TDialogos::PedirSenha(APai, u"Arquivo criptografado"_s,
                                        u"O arquivo %1 está criptografado. Informe a senha:"_s.arg(Nome));
        // An empty answer counts as giving up and is not tried on the archive.
        if (R.Senha.isEmpty()) {
            R.Cancelado = true;
            return R;
        }
        if (!TZipVerificador::SenhaConfere(AArquivoZip, R.Senha)) {
            // Cleared so that a refused password is not handed back.
            R.Senha.clear();
            R.Cancelado = true;
            TCaixaMensagem::Erro(u"Senha incorreta para %1"_s.arg(Nome));
        }
    } catch (const std::exception &E) {
        // An archive that cannot be read is reported by the restore itself.
        qWarning("Arquivo não lido ao procurar a senha: %s", qUtf8Printable(MensagemDaExcecao(E)));
    }
    return R;
}
