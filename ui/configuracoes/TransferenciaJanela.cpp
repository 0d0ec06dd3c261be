/*
 * Drives the dialogs for exporting the stored configuration to a JSON file and importing it back,
 * leaving the document itself to TTransferenciaConfig. Both work on DmBackup and not on the
 * window's fields, so edits not yet saved take no part in an export. The questions come before
 * anything is written, and a refused or cancelled one ends the call with no change. Importar
 * reports its outcome to the caller, while Exportar only tells the user.
 */
#include "ui/configuracoes/TransferenciaJanela.h"

#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "store/DmBackup.h"
#include "store/TransferenciaConfig.h"
#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

const QString KFiltro = u"Configurações do Lumivo Backup|*.json|Todos|*"_s;

QString PedirSenha(QWidget *APai, const QString &ATexto, bool *AOk)
{
    return QInputDialog::getText(APai, u"Lumivo Backup"_s, ATexto, QLineEdit::Password, QString(), AOk);
}

} // namespace

void TransferenciaJanela::Exportar(QWidget *APai)
{
    // Left empty when the user declines; the log entry below reads an empty value as an export
    // without passwords.
    QString Senha;
    if (TCaixaMensagem::Perguntar(u"Incluir as senhas no arquivo?\r\nElas serão cifradas com uma senha que você "
                                  u"vai digitar agora."_s)) {
        bool Ok = false;
        Senha = PedirSenha(APai, u"Senha do arquivo (ao menos %1 caracteres):"_s.arg(TTransferenciaConfig::KSenhaMinima),
                           &Ok);
        if (!Ok)
            return;
        if (Senha.size() < TTransferenciaConfig::KSenhaMinima) {
            TCaixaMensagem::Aviso(u"A senha do arquivo deve ter ao menos %1 caracteres."_s.arg(
                TTransferenciaConfig::KSenhaMinima));
            return;
        }
        // The call runs before Ok is read, so !Ok refers to this second prompt; cancelling it ends
        // in the same message as a mismatch.
        if (PedirSenha(APai, u"Repita a senha do arquivo:"_s, &Ok) != Senha || !Ok) {
            TCaixaMensagem::Aviso(u"As senhas digitadas não conferem."_s);
            return;
        }
    }
    const QString Arquivo = TDialogos::SalvarArquivo(APai, u"Exportar configurações"_s,
                                                     QDir::home().filePath(u"LumivoBackup-configuracoes.json"_s), KFiltro);
    if (Arquivo.isEmpty())
        return;
    try {
        const QByteArray Documento = TTransferenciaConfig::Exportar(*DmBackup, Senha);
        // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
        // or short write leaves an existing file as it was.
        QSaveFile F(Arquivo);
        if (!F.open(QIODevice::WriteOnly) || F.write(Documento) != Documento.size() || !F.commit())
            throw EErroArquivo(u"Não foi possível gravar %1: %2"_s.arg(Arquivo, F.errorString()));
        // Has to follow commit, when the file exists under its final name; it asks for access by
        // the owner alone.
        QFile::setPermissions(Arquivo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        DmBackup->GravarLog(u"INFO"_s, u"SISTEMA"_s, u"Configurações exportadas para %1."_s.arg(Arquivo),
                            Senha.isEmpty() ? u"Sem senhas."_s : u"Com senhas cifradas."_s, 0);
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao exportar as configurações:\r\n"_s + MensagemDaExcecao(E));
        return;
    }
    TCaixaMensagem::Informacao(u"Configurações salvas exportadas para %1."_s.arg(Arquivo));
}

bool TransferenciaJanela::Importar(QWidget *APai)
{
    if (!TCaixaMensagem::Perguntar(u"A importação substitui todas as configurações, destinos, horários e pastas "
                                   u"desta máquina.\r\nDeseja continuar?"_s))
        return false;
    const QString Arquivo = TDialogos::AbrirArquivo(APai, u"Importar configurações"_s, QDir::homePath(), KFiltro);
    if (Arquivo.isEmpty())
        return false;
    QFile F(Arquivo);
    if (!F.open(QIODevice::ReadOnly)) {
        TCaixaMensagem::Erro(u"Não foi possível ler %1: %2"_s.arg(Arquivo, F.errorString()));
        return false;
    }
    const QByteArray Documento = F.readAll();
    QString Senha;
    // The prompt appears only for a document that carries passwords; otherwise the import receives
    // an empty one.
    if (TTransferenciaConfig::TemSenhas(Documento)) {
        bool Ok = false;
        Senha = PedirSenha(APai, u"Senha do arquivo:"_s, &Ok);
        if (!Ok)
            return false;
    }
    TTransferenciaConfig::TVerificacao V;
    try {
        V = TTransferenciaConfig::Importar(*DmBackup, Documento, Arquivo, Senha);
    } catch (const std::exception &E) {
        TCaixaMensagem::Erro(u"Erro ao importar as configurações (nada foi alterado):\r\n"_s + MensagemDaExcecao(E));
        return false;
    }
    // The import can fail in two ways: by an exception, handled above, or by a verification that
    // refuses the document, whose reasons are listed here.
    if (!V.Ok()) {
        TCaixaMensagem::Aviso(u"Nada foi importado:\r\n"_s + V.Erros.join(u"\r\n"_s));
        return false;
    }
    QString Texto = u"Configurações importadas de %1."_s.arg(Arquivo);
    // Warnings do not undo the import, so the result is still true.
    if (!V.Avisos.isEmpty())
        Texto += u"\r\n\r\nAvisos:\r\n"_s + V.Avisos.join(u"\r\n"_s);
    TCaixaMensagem::Informacao(Texto);
    return true;
}
