/*
 * Composes backup notices as complete MIME messages and hands them to TTransporteSmtp::Enviar. Run
 * notices and the missing-backup alarm go through EnviarComRegistro, which reads the settings from
 * DmBackup, calls EnviarEmail and turns the result into a log entry and a bool. The test message
 * calls EnviarEmail directly, so its exceptions reach the caller. EnviarEmail chooses the subject
 * by status, builds the HTML body and wraps both with MontarMensagem. DmBackup is the shared
 * state: run notices need it set, while a test can do without it.
 */
#include "notify/SvcEmail.h"

#include "notify/TransporteSmtp.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"

#include <QLocale>
#include <QUuid>
#include <cstdio>

using namespace Qt::StringLiterals;

TSvcEmail *SvcEmail = nullptr;

namespace {

const QString CategoriaEmail = u"EMAIL"_s;

// Keeps a value that goes into a header on one line. A CR or LF left inside an address or subject
// would end that header early, and the rest would be read as another header or as the body.
QString SemQuebra(QString ATexto)
{
    ATexto.remove(QLatin1Char('\r'));
    ATexto.remove(QLatin1Char('\n'));
    return ATexto;
}

// Writes one entry of the event log; a failure of the log itself goes to
// standard error (the caller is already reporting a failure and must not
// raise).
void RegistrarSemFalhar(const QString &ANivel, const QString &AMensagem, const QString &ADetalhe,
                        int AIdHistorico)
{
    try {
        // Without a store the entry is dropped; standard error is used only when GravarLog itself
        // throws.
        if (DmBackup)
            DmBackup->GravarLog(ANivel, CategoriaEmail, AMensagem, ADetalhe, AIdHistorico);
    } catch (const std::exception &E) {
        std::fprintf(stderr, "EMAIL: %s (log indisponível: %s)\n", qPrintable(AMensagem), E.what());
    } catch (...) {
        std::fprintf(stderr, "EMAIL: %s (log indisponível)\n", qPrintable(AMensagem));
    }
}

// Records on the run's history row that its alert was sent. Failing to do so
// is only a warning: the message did go out, so the send stays a success.
void MarcarEnviado(int AIdHistorico)
{
    // Zero means that the notice belongs to no run, so there is no history row to mark.
    if (AIdHistorico <= 0)
        return;
    // DmBackup is used without a null test because EnviarComRegistro, the caller, has already
    // thrown when it is missing.
    try {
        DmBackup->MarcarEmailEnviado(AIdHistorico);
    } catch (const std::exception &E) {
        // The exception has to stop here: if it reached EnviarComRegistro, a message already
        // delivered would be logged as a failed send and reported as false.
        RegistrarSemFalhar(u"AVISO"_s,
                           u"Alerta enviado, mas não foi possível registrá-lo no histórico: "_s
                               + MensagemDaExcecao(E),
                           ClasseDaExcecao(E), AIdHistorico);
    }
}

// Date header value (RFC 5322), always with English names.
QByteArray DataRfc5322(const QDateTime &AMomento)
{
    const QLocale C = QLocale::c();
    // Offset in whole minutes. The sign is written apart from the digits because dividing a
    // negative value would put a minus in both parts: -12600 s gives -210 min, then 210 / 60 = 3
    // and 210 % 60 = 30, written as "-0330".
    const int Deslocamento = AMomento.offsetFromUtc() / 60;
    const int Absoluto = qAbs(Deslocamento);
    return (C.toString(AMomento, u"ddd, dd MMM yyyy hh:mm:ss"_s)
            + u" %1%2%3"_s
                  .arg(Deslocamento < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                  .arg(Absoluto / 60, 2, 10, QLatin1Char('0'))
                  .arg(Absoluto % 60, 2, 10, QLatin1Char('0')))
        .toLatin1();
}

// Builds "<uuid@domain>" with a fresh UUID per message. The domain is what follows the last "@" of
// the sender, reduced to ASCII letters, digits, dots and hyphens, so a closing ">" or a line break
// cannot get into the header and toLatin1 loses nothing.
QByteArray IdMensagem(const QString &ARemetente)
{
    QString Dominio;
    const qsizetype Arroba = ARemetente.lastIndexOf(QLatin1Char('@'));
    if (Arroba >= 0) {
        for (const QChar Ch : ARemetente.mid(Arroba + 1)) {
            if ((Ch >= QLatin1Char('a') && Ch <= QLatin1Char('z')) || (Ch >= QLatin1Char('A') && Ch <= QLatin1Char('Z'))
                || (Ch >= QLatin1Char('0') && Ch <= QLatin1Char('9')) || Ch == QLatin1Char('.')
                || Ch == QLatin1Char('-'))
                Dominio += Ch;
        }
    }
    // Reached when the sender has no "@" or nothing usable after it; the fixed name keeps the
    // identifier in its two-part form.
    if (Dominio.isEmpty())
        Dominio = u"lumivobackup.local"_s;
    return '<' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' + Dominio.toLatin1() + '>';
}

} // namespace

// ---------------------------------------------------------------------------
// Composition

QString TSvcEmail::MontarAssunto(const QString &AStatus, const QDateTime &AMomento)
{
    const QString Quando = AMomento.toString(u"dd/MM/yyyy hh:mm"_s);
    if (AStatus == u"FALHA"_s)
        return u"[LUMIVO BACKUP] ✗ FALHA no backup — %1"_s.arg(Quando);
    if (AStatus == u"PARCIAL"_s)
        return u"[LUMIVO BACKUP] ⚠ Backup PARCIAL — %1"_s.arg(Quando);
    // EnviarEmail gives the missing-backup and test statuses their own subjects, so from there
    // neither of them falls through to this text.
    return u"[LUMIVO BACKUP] ✓ Backup realizado — %1"_s.arg(Quando);
}

// Collects the page as a list of lines and joins them at the end. Which blocks appear depends on
// three independent things: the status (colour, title, test text), a positive history id (date and
// status rows) and a non-empty error text (red box).
QString TSvcEmail::MontarCorpoHtml(const QString &AStatus, const QString &AMensagemErro, int AIdHistorico,
                                   const QString &ANomeEmpresa, const QDateTime &AMomento)
{
    QStringList L;
    L << u"<html><head>"_s
      << u"<style>"_s
      << u"  body { font-family: Segoe UI, Arial, sans-serif; font-size: 14px; color: #333; margin: 0; padding: 0; }"_s
      << u"  .container { max-width: 600px; margin: 24px auto; border: 1px solid #ddd; border-radius: 8px; overflow: hidden; }"_s
      << u"  .header { padding: 20px 24px; background: #72B472; }"_s
      << u"  .header-falha { background: #C0392B; }"_s
      << u"  .header-parcial { background: #E67E22; }"_s
      << u"  .header h1 { margin: 0; color: #fff; font-size: 18px; }"_s
      << u"  .header p { margin: 4px 0 0; color: rgba(255,255,255,0.85); font-size: 13px; }"_s
      << u"  .body { padding: 24px; background: #fff; }"_s
      << u"  .info-row { display: flex; margin-bottom: 10px; }"_s
      << u"  .info-label { width: 180px; color: #666; font-size: 13px; }"_s
      << u"  .info-value { flex: 1; font-weight: 500; }"_s
      << u"  .erro-box { background: #FFF3F3; border-left: 4px solid #C0392B; padding: 12px 16px; border-radius: 4px; margin-top: 16px; }"_s
      << u"  .erro-box p { margin: 0; color: #C0392B; font-size: 13px; }"_s
      << u"  .footer { padding: 16px 24px; background: #F5F5F5; font-size: 12px; color: #999; border-top: 1px solid #eee; }"_s
      << u"</style></head><body>"_s
      << u"<div class=\"container\">"_s;

    // The extra class overrides only the background. It works because both variants come after
    // ".header" in the style sheet with equal specificity, so moving them above it would turn
    // every header green.
    if (AStatus == u"FALHA"_s || AStatus == KStatusSemBackup)
        L << u"<div class=\"header header-falha\">"_s;
    else if (AStatus == u"PARCIAL"_s)
        L << u"<div class=\"header header-parcial\">"_s;
    else
        L << u"<div class=\"header\">"_s;

    if (AStatus == u"SUCESSO"_s)
        L << u"<h1>✓ Backup realizado com sucesso</h1>"_s;
    else if (AStatus == u"PARCIAL"_s)
        L << u"<h1>⚠ Backup parcialmente concluído</h1>"_s;
    else if (AStatus == KStatusSemBackup)
        L << u"<h1>✗ Nenhum backup bem-sucedido</h1>"_s;
    else if (AStatus == KStatusTeste)
        L << u"<h1>E-mail de teste</h1>"_s;
    else
        L << u"<h1>✗ Falha no backup</h1>"_s;

    const QString Em = u"Em "_s + AMomento.toString(u"dd/MM/yyyy"_s) + u" às "_s
                       + AMomento.toString(u"hh:mm"_s);
    // Both values go in through one arg call, which replaces the markers in a single pass; a
    // company name containing "%2" is therefore not expanded again.
    L << u"<p>%1 &nbsp;|&nbsp; %2</p>"_s.arg(ANomeEmpresa.toHtmlEscaped(), Em)
      << u"</div>"_s
      << u"<div class=\"body\">"_s;

    // The missing-backup alarm and the test message pass 0, so they skip the rows that describe a
    // run.
    if (AIdHistorico > 0) {
        L << u"<div class=\"info-row\">"_s
          << u"<span class=\"info-label\">Data/hora:</span><span class=\"info-value\">%1</span>"_s.arg(
                 AMomento.toString(u"dd/MM/yyyy hh:mm:ss"_s))
          << u"</div>"_s
          << u"<div class=\"info-row\">"_s
          << u"<span class=\"info-label\">Status:</span><span class=\"info-value\">%1</span>"_s.arg(
                 AStatus.toHtmlEscaped())
          << u"</div>"_s;
    }

    // Depends on the text and not on the status: a success confirmation passes an empty string and
    // gets no box, while the missing-backup alarm shows its own text here.
    if (!AMensagemErro.isEmpty()) {
        L << u"<div class=\"erro-box\">"_s
          << u"<p><strong>Motivo da falha:</strong></p>"_s
          << u"<p>"_s + AMensagemErro.toHtmlEscaped() + u"</p>"_s
          << u"</div>"_s;
    }

    if (AStatus == KStatusTeste)
        L << u"<p>Este é um e-mail de teste enviado pela tela de configurações do Lumivo Backup. "_s
             u"Se você o recebeu, os alertas por e-mail chegarão a este endereço.</p>"_s;

    L << u"<p style=\"margin-top: 20px; font-size: 13px; color: #666;\">"_s
      << u"Verifique o histórico e os logs no Lumivo Backup para mais detalhes."_s
      << u"</p>"_s
      << u"</div>"_s
      << u"<div class=\"footer\">"_s
      << u"Este e-mail foi enviado automaticamente pelo Lumivo Backup. "_s
      << u"Não responda esta mensagem."_s
      << u"</div>"_s
      << u"</div></body></html>"_s;
    return L.join(u"\r\n"_s);
}

QByteArray TSvcEmail::CodificarCabecalho(const QString &ATexto)
{
    // 39 bytes give 52 base64 characters: each word is 64 characters long,
    // so even "Subject: " plus the first word stays within 76.
    constexpr qsizetype MaxBytes = 39;
    const QString Texto = SemQuebra(ATexto);
    QList<QByteArray> Palavras;
    QByteArray Pedaco;
    qsizetype I = 0;
    while (I < Texto.size()) {
        // One whole character (a surrogate pair counts as one).
        qsizetype N = 1;
        // Both halves of a pair must be converted together; each half alone is not a valid
        // character and would be lost in UTF-8.
        if (Texto.at(I).isHighSurrogate() && I + 1 < Texto.size() && Texto.at(I + 1).isLowSurrogate())
            N = 2;
        const QByteArray Bytes = Texto.mid(I, N).toUtf8();
        // Closes the current word before it would pass the limit. With 37 bytes collected, a
        // 3-byte "✗" would make 40, so the word ends at 37 and the character opens the next one.
        // Each word thus decodes on its own.
        if (!Pedaco.isEmpty() && Pedaco.size() + Bytes.size() > MaxBytes) {
            Palavras << Pedaco;
            Pedaco.clear();
        }
        Pedaco += Bytes;
        I += N;
    }
    // Flushes the last piece. An empty text still yields one word with no content, so the result
    // is never empty.
    if (!Pedaco.isEmpty() || Palavras.isEmpty())
        Palavras << Pedaco;

    QByteArray R;
    for (const QByteArray &P : std::as_const(Palavras)) {
        // Folds between words. Readers discard white space between adjacent encoded-words, so the
        // added line break and space do not show in the decoded text.
        if (!R.isEmpty())
            R += "\r\n ";
        R += "=?UTF-8?B?" + P.toBase64() + "?=";
    }
    return R;
}

QByteArray TSvcEmail::MontarMensagem(const QString &ARemetente, const QStringList &ADestinatarios,
                                     const QString &AAssunto, const QString &ACorpoHtml,
                                     const QDateTime &AMomento)
{
    const QByteArray Remetente = SemQuebra(ARemetente).toUtf8();

    // "To:" folded between addresses so that no line grows without bound.
    QByteArray Para = "To: ";
    // Length in bytes of the current physical line, starting with the 4 of "To: ".
    qsizetype ColunaLinha = Para.size();
    for (qsizetype I = 0; I < ADestinatarios.size(); ++I) {
        const QByteArray Endereco = SemQuebra(ADestinatarios.at(I)).toUtf8();
        if (I > 0) {
            // The 2 stands for the comma and space. With 30-byte addresses the first line grows to
            // 34, then 34 + 2 + 30 = 66; a third would reach 98, so it moves to a new line whose
            // count restarts at 1 for the leading space. A longer address simply gets a line to
            // itself.
            if (ColunaLinha + 2 + Endereco.size() > 76) {
                Para += ",\r\n ";
                ColunaLinha = 1;
            } else {
                Para += ", ";
                ColunaLinha += 2;
            }
        }
        Para += Endereco;
        ColunaLinha += Endereco.size();
    }

    QByteArray M;
    M += "Date: " + DataRfc5322(AMomento) + "\r\n";
    M += "From: \"Lumivo Backup\" <" + Remetente + ">\r\n";
    M += Para + "\r\n";
    M += "Subject: " + CodificarCabecalho(AAssunto) + "\r\n";
    // The sender goes in unfiltered because IdMensagem keeps only domain characters.
    M += "Message-ID: " + IdMensagem(ARemetente) + "\r\n";
    M += "MIME-Version: 1.0\r\n";
    M += "Content-Type: text/html; charset=UTF-8\r\n";
    M += "Content-Transfer-Encoding: base64\r\n";
    // The empty line ends the headers; anything added after it would become part of the body.
    M += "\r\n";
    // Base64 keeps the body in plain ASCII whatever the accents and symbols in the HTML, and it
    // can be cut anywhere. Pieces of 76 characters respect the MIME line limit: 100 characters
    // become lines of 76 and 24.
    const QByteArray Corpo = ACorpoHtml.toUtf8().toBase64();
    for (qsizetype I = 0; I < Corpo.size(); I += 76)
        M += Corpo.mid(I, 76) + "\r\n";
    return M;
}

int TSvcEmail::PortaSmtp(const QString &APorta)
{
    // toInt also reports failure on overflow, so "465" gives 465, while "", "abc" and
    // "99999999999" give 587.
    bool Ok = false;
    const int Porta = APorta.toInt(&Ok);
    return Ok ? Porta : 587;
}

QStringList TSvcEmail::SepararDestinatarios(const QString &ADestinatario)
{
    QStringList R;
    const QStringList Partes = ADestinatario.split(QLatin1Char(';'));
    // For example, "a@x; ;b@y;" gives two recipients: the blank middle piece and the one after the
    // last separator are dropped.
    for (const QString &P : Partes) {
        const QString Endereco = P.trimmed();
        if (!Endereco.isEmpty())
            R << Endereco;
    }
    return R;
}

// ---------------------------------------------------------------------------
// Delivery

bool TSvcEmail::EnviarEmail(const QString &ASmtp, const QString &APorta, bool ASSL, const QString &AUsuario,
                            const QString &ASenha, const QString &ARemetente, const QString &ADestinatario,
                            const QString &AStatus, const QString &AMensagemErro, int AIdHistorico,
                            const QString &AEmpresa)
{
    if (ASmtp.isEmpty())
        throw EErroLumivo(u"Servidor SMTP não configurado."_s);
    if (ADestinatario.isEmpty())
        throw EErroLumivo(u"E-mail destinatário não configurado."_s);

    // The caller's company name wins, then the stored one. Without a store the name stays empty,
    // which still lets a test message go out.
    const QString NomeEmpresa = !AEmpresa.isEmpty() ? AEmpresa
                                : DmBackup     ? DmBackup->LerConfiguracaoGeral().NomeEmpresa
                                               : QString();
    // Taken once so that the subject, the body and the Date header show the same moment.
    const QDateTime Agora = QDateTime::currentDateTime();

    TEnvioSmtp Envio;
    Envio.Servidor = ASmtp;
    Envio.Porta = PortaSmtp(APorta);
    Envio.Ssl = ASSL;
    Envio.Usuario = AUsuario;
    Envio.Senha = ASenha;
    Envio.Remetente = ARemetente;
    // This one list serves both the delivery and the "To:" header, so the two cannot differ.
    Envio.Destinatarios = SepararDestinatarios(ADestinatario);
    const QString Assunto = AStatus == KStatusSemBackup ? MontarAssuntoSemBackup(AMensagemErro, NomeEmpresa)
                            : AStatus == KStatusTeste   ? MontarAssuntoTeste(NomeEmpresa)
                                                        : MontarAssunto(AStatus, Agora);
    Envio.Mensagem = MontarMensagem(ARemetente, Envio.Destinatarios, Assunto,
                                    MontarCorpoHtml(AStatus, AMensagemErro, AIdHistorico, NomeEmpresa, Agora),
                                    Agora);
    // Reaching the next line counts as sent, so a delivery failure has to come out of this call as
    // an exception.
    TTransporteSmtp::Enviar(Envio);
    return true;
}

bool TSvcEmail::EnviarComRegistro(const QString &AStatus, const QString &AMensagemErro, int AIdHistorico,
                                  const QString &ANivelOk, const QString &AMensagemOk,
                                  const QString &ANivelFalha, const QString &AMensagemFalha,
                                  bool AMarcarEnviado)
{
    try {
        // Thrown inside the try on purpose: a missing store then ends like the other failures,
        // with false returned and nothing raised to the caller.
        if (!DmBackup)
            throw EErroBanco(u"Banco de dados não conectado."_s);
        const TConfiguracao Cfg = DmBackup->LerConfiguracaoGeral();
        // Switched-off e-mail counts as success and leaves no log entry, so callers must not read
        // true as proof that a message went out.
        if (!Cfg.EmailAtivo)
            return true;

        const bool Ok = EnviarEmail(Cfg.EmailSmtp, Cfg.EmailPorta, Cfg.EmailSsl, Cfg.EmailUsuario, Cfg.EmailSenha,
                                    Cfg.EmailRemetente, Cfg.EmailDestinatario, AStatus, AMensagemErro, AIdHistorico);
        if (Ok) {
            DmBackup->GravarLog(ANivelOk, CategoriaEmail, AMensagemOk, QString(), AIdHistorico);
            if (AMarcarEnviado)
                MarcarEnviado(AIdHistorico);
        } else
            DmBackup->GravarLog(ANivelFalha, CategoriaEmail, AMensagemFalha, QString(), AIdHistorico);
        return Ok;
    } catch (const std::exception &E) {
        RegistrarSemFalhar(u"ERRO"_s, u"Exceção ao enviar e-mail: "_s + MensagemDaExcecao(E), ClasseDaExcecao(E),
                           AIdHistorico);
        return false;
    } catch (...) {
        // Catches what does not derive from std::exception, so that these exceptions also end as a
        // log entry and false.
        RegistrarSemFalhar(u"ERRO"_s, u"Exceção ao enviar e-mail: erro desconhecido"_s, QString(), AIdHistorico);
        return false;
    }
}

bool TSvcEmail::EnviarAlertaFalha(int AIdHistorico, const QString &AMensagemErro)
{
    // The final true makes this the only notice that marks the history row.
    return EnviarComRegistro(u"FALHA"_s, AMensagemErro, AIdHistorico, u"INFO"_s,
                             u"Alerta de falha enviado com sucesso."_s, u"ERRO"_s,
                             u"Falha ao enviar alerta de backup."_s, true);
}

bool TSvcEmail::EnviarAlertaSemBackup(const QString &ATexto)
{
    // Id 0 ties the alarm to no run: the log entry carries 0 and the body omits the run's rows.
    return EnviarComRegistro(KStatusSemBackup, ATexto, 0, u"INFO"_s,
                             u"Alerta de ausência de backup enviado."_s, u"ERRO"_s,
                             u"Falha ao enviar alerta de ausência de backup."_s);
}

QString TSvcEmail::MontarAssuntoSemBackup(const QString &ATexto, const QString &AEmpresa)
{
    QString Texto = ATexto.trimmed();
    // Drops one closing "!" because the company follows: "Nenhum backup bem-sucedido há 3 dias!"
    // becomes "✗ Nenhum backup bem-sucedido há 3 dias — " plus the name.
    if (Texto.endsWith(QLatin1Char('!')))
        Texto.chop(1);
    return u"[LUMIVO BACKUP] ✗ %1 — %2"_s.arg(Texto, AEmpresa);
}

bool TSvcEmail::EnviarSucesso(int AIdHistorico)
{
    return EnviarComRegistro(u"SUCESSO"_s, QString(), AIdHistorico, u"INFO"_s,
                             u"Confirmação de sucesso enviada."_s, u"AVISO"_s,
                             u"Falha ao enviar confirmação de sucesso."_s);
}

bool TSvcEmail::EnviarTeste(const QString &ASmtp, const QString &APorta, bool ASSL, const QString &AUsuario,
                            const QString &ASenha, const QString &ARemetente, const QString &ADestinatario,
                            const QString &AEmpresa)
{
    // Skips EnviarComRegistro, so a test goes out with the given values even while alerts are
    // switched off in the stored settings.
    return EnviarEmail(ASmtp, APorta, ASSL, AUsuario, ASenha, ARemetente, ADestinatario, KStatusTeste, QString(), 0,
                       AEmpresa);
}

QString TSvcEmail::MontarAssuntoTeste(const QString &AEmpresa)
{
    return u"[LUMIVO BACKUP] E-mail de teste — %1"_s.arg(AEmpresa.trimmed());
}
