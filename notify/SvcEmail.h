#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

using namespace Qt::StringLiterals;

// E-mail notices of the backup runs: failure alert, success confirmation and
// the test message of the settings window. Delivery is SMTP through libcurl,
// optionally with mandatory STARTTLS; the settings come from TB_CONFIG.
// Safe to call from worker threads (each call reads its own copy of the
// settings and uses its own SMTP session).
class TSvcEmail
{
public:
    // Failure alert of run AIdHistorico. Returns true when sent or when the
    // alerts are switched off; false on any failure (recorded in the log).
    // A sent alert is recorded on the run's history row (EMAIL_ENVIADO = "S").
    bool EnviarAlertaFalha(int AIdHistorico, const QString &AMensagemErro);
    // "No good backup" alarm: ATexto is the alarm's text ("Nenhum backup
    // bem-sucedido há N dias!"); subject and body say it, with the company.
    // Same rules as above; no history row is marked.
    bool EnviarAlertaSemBackup(const QString &ATexto);
    static inline const QString KStatusSemBackup = u"SEM_BACKUP"_s;
    static QString MontarAssuntoSemBackup(const QString &ATexto, const QString &AEmpresa);
    // Success confirmation of run AIdHistorico; same rules as above.
    bool EnviarSucesso(int AIdHistorico);
    // Test message with the values typed in the settings window, with its
    // own subject and body naming AEmpresa (the stored company when empty).
    // Nothing is logged; errors are raised to the caller (EErroLumivo).
    bool EnviarTeste(const QString &ASmtp, const QString &APorta, bool ASSL, const QString &AUsuario,
                     const QString &ASenha, const QString &ARemetente, const QString &ADestinatario,
                     const QString &AEmpresa = QString());
    static inline const QString KStatusTeste = u"TESTE"_s;
    static QString MontarAssuntoTeste(const QString &AEmpresa);

    // Composition of the message (public so it can be checked on its own).

    // Subject for the run status ("FALHA", "PARCIAL", anything else = success).
    static QString MontarAssunto(const QString &AStatus,
                                 const QDateTime &AMomento = QDateTime::currentDateTime());
    // HTML body; lines joined with CRLF. Company, status and error text are escaped.
    static QString MontarCorpoHtml(const QString &AStatus, const QString &AMensagemErro, int AIdHistorico,
                                   const QString &ANomeEmpresa, const QDateTime &AMomento);
    // Complete message: headers (no value carries a line break) and the
    // base64 HTML part.
    static QByteArray MontarMensagem(const QString &ARemetente, const QStringList &ADestinatarios,
                                     const QString &AAssunto, const QString &ACorpoHtml,
                                     const QDateTime &AMomento);
    // Header text as RFC 2047 encoded-words (UTF-8, base64), each at most
    // 75 characters and cut on character boundaries, folded with CRLF SP.
    static QByteArray CodificarCabecalho(const QString &ATexto);
    // SMTP port from the settings text: its integer value, 587 when the text
    // is not a valid integer (empty included).
    static int PortaSmtp(const QString &APorta);
    // Recipients: split at ";", trimmed, empty pieces dropped, order kept.
    static QStringList SepararDestinatarios(const QString &ADestinatario);

private:
    bool EnviarEmail(const QString &ASmtp, const QString &APorta, bool ASSL, const QString &AUsuario,
                     const QString &ASenha, const QString &ARemetente, const QString &ADestinatario,
                     const QString &AStatus, const QString &AMensagemErro, int AIdHistorico,
                     const QString &AEmpresa = QString());
    // AMarcarEnviado: once sent, the run's history row records it (EMAIL_ENVIADO).
    bool EnviarComRegistro(const QString &AStatus, const QString &AMensagemErro, int AIdHistorico,
                           const QString &ANivelOk, const QString &AMensagemOk,
                           const QString &ANivelFalha, const QString &AMensagemFalha,
                           bool AMarcarEnviado = false);
};

// The e-mail service of the process (created by the main block).
extern TSvcEmail *SvcEmail;
