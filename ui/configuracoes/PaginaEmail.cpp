/*
 * Edits the e-mail columns of the configuration record and can send a test message with what is
 * typed, before it is saved. Preencher and Gravar move values between record and controls, and
 * AtualizarCamposEmail enables the fields by the main check box. A test copies the controls,
 * blocks the page and sends from a worker, which hands its result back to the main thread;
 * FimDoTeste then frees the page and shows the outcome. FEnviando and FTeste, both used on the
 * main thread, decide whether an answer still counts, so cancelling frees the page without waiting
 * for the worker.
 */
#include "ui/configuracoes/PaginaEmail.h"

#include "notify/SvcEmail.h"
#include "store/DmBackup.h"
#include "store/RowSet.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Visual.h"
#include "util/ErroLumivo.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TPaginaEmail::TPaginaEmail(QWidget *AParent) : TPaginaConfiguracao(AParent), FTrabalhadores(u"EmailTeste"_s)
{
    using namespace TVisual;
    Fundo(this, TEstilo::Branco);

    const auto Campo = [this](const QString &ANome, const QString &AInicial = QString()) {
        auto *E = new QLineEdit(AInicial, this);
        E->setObjectName(ANome);
        return E;
    };
    chkEmailAtivo = new QCheckBox(this);
    chkEmailAtivo->setObjectName(u"chkEmailAtivo"_s);
    // The SMTP field starts empty: no mail provider is assumed.
    edtEmailSmtp = Campo(u"edtEmailSmtp"_s);
    // The initial 587 survives when there is no configuration record, as Preencher then returns
    // early.
    edtEmailPorta = Campo(u"edtEmailPorta"_s, u"587"_s);
    edtEmailPorta->setMaximumWidth(80);
    chkEmailSSL = new QCheckBox(u"Usar TLS/SSL"_s, this);
    chkEmailSSL->setObjectName(u"chkEmailSSL"_s);
    edtEmailUsuario = Campo(u"edtEmailUsuario"_s);
    edtEmailSenha = Campo(u"edtEmailSenha"_s);
    CampoSenha(edtEmailSenha);
    // Stored protected, which takes several times the typed length.
    edtEmailSenha->setMaxLength(200);
    lblEmailSenhaIlegivel = Dica(u"(digite a senha novamente)"_s, this);
    lblEmailSenhaIlegivel->setObjectName(u"lblEmailSenhaIlegivel"_s);
    lblEmailSenhaIlegivel->setVisible(false);
    // Typing a new password answers the hint.
    connect(edtEmailSenha, &QLineEdit::textEdited, lblEmailSenhaIlegivel, &QWidget::hide);
    edtEmailRemetente = Campo(u"edtEmailRemetente"_s);
    edtEmailDestinatario = Campo(u"edtEmailDestinatario"_s);
    btnEmailTeste = BotaoPrimario(u"Enviar E-mail de Teste"_s, this);
    btnEmailTeste->setObjectName(u"btnEmailTeste"_s);
    btnCancelarTeste = BotaoSecundario(u"Cancelar teste"_s, this);
    btnCancelarTeste->setObjectName(u"btnCancelarTeste"_s);
    // Shown while a test is out: BloquearJanela reveals it and LiberarJanela hides it again.
    btnCancelarTeste->setVisible(false);
    connect(btnCancelarTeste, &QPushButton::clicked, this, &TPaginaEmail::CancelarTeste);

    connect(chkEmailAtivo, &QCheckBox::toggled, this, &TPaginaEmail::AtualizarCamposEmail);
    connect(btnEmailTeste, &QPushButton::clicked, this, &TPaginaEmail::btnEmailTesteClick);

    auto *Chave = new QHBoxLayout;
    Chave->addWidget(chkEmailAtivo);
    auto *RotuloChave = new QLabel(u"Ativar envio de e-mail em caso de falha no backup"_s, this);
    RotuloChave->setBuddy(chkEmailAtivo);
    Chave->addWidget(RotuloChave, 1);

    auto *Grade = new QGridLayout;
    Grade->setHorizontalSpacing(10);
    Grade->setVerticalSpacing(8);
    // L is the current grid row. The last item placed in a row uses L++, so an item added to a row
    // has to go before that one or take over the increment.
    int L = 0;
    Grade->addWidget(Rotulo(u"Servidor SMTP:"_s, this), L, 0);
    Grade->addWidget(edtEmailSmtp, L++, 1, 1, 2);
    Grade->addWidget(Rotulo(u"Porta:"_s, this), L, 0);
    Grade->addWidget(edtEmailPorta, L, 1);
    Grade->addWidget(chkEmailSSL, L++, 2);
    Grade->addWidget(Rotulo(u"Usuário (e-mail):"_s, this), L, 0);
    Grade->addWidget(edtEmailUsuario, L++, 1, 1, 2);
    Grade->addWidget(Rotulo(u"Senha:"_s, this), L, 0);
    auto *LinhaSenha = new QHBoxLayout;
    LinhaSenha->addWidget(edtEmailSenha, 1);
    LinhaSenha->addWidget(lblEmailSenhaIlegivel);
    Grade->addLayout(LinhaSenha, L++, 1, 1, 2);
    Grade->addWidget(Rotulo(u"E-mail remetente:"_s, this), L, 0);
    Grade->addWidget(edtEmailRemetente, L++, 1, 1, 2);
    Grade->addWidget(Rotulo(u"E-mail destinatário(s):"_s, this), L, 0);
    Grade->addWidget(edtEmailDestinatario, L++, 1, 1, 2);
    Grade->addWidget(Dica(u"Para múltiplos e-mails, separe por ponto e vírgula ( ; )"_s, this), L++, 1, 1, 2);
    Grade->setColumnStretch(2, 1);

    auto *LinhaBotao = new QHBoxLayout;
    LinhaBotao->addWidget(btnEmailTeste);
    LinhaBotao->addWidget(btnCancelarTeste);
    LinhaBotao->addStretch(1);

    auto *Coluna = new QVBoxLayout(this);
    Coluna->setContentsMargins(20, 16, 20, 16);
    Coluna->addLayout(Chave);
    Coluna->addSpacing(12);
    Coluna->addLayout(Grade);
    Coluna->addSpacing(12);
    Coluna->addLayout(LinhaBotao);
    Coluna->addStretch(1);
}

TPaginaEmail::~TPaginaEmail()
{
    // Closed while a test e-mail was out: its answer is dropped, and the busy
    // cursor must not outlive the window. The window itself is going away.
    if (FEnviando)
        QGuiApplication::restoreOverrideCursor();
}

QString TPaginaEmail::Titulo() const
{
    return u"Alertas por E-mail"_s;
}

QString TPaginaEmail::Subtitulo() const
{
    return u"Configure o envio de e-mail em caso de falha no backup"_s;
}

// Shared by Carregar and Validar, so the limits and the check cover the same columns. The port and
// the password are not in it; the password has its own limit, set in the constructor.
QList<TPaginaConfiguracao::TCampoTexto> TPaginaEmail::CamposTexto() const
{
    return {
        {edtEmailSmtp, u"EMAIL_SMTP"_s, u"Servidor SMTP"_s},
        {edtEmailUsuario, u"EMAIL_USUARIO"_s, u"Usuário (e-mail)"_s},
        {edtEmailRemetente, u"EMAIL_REMETENTE"_s, u"E-mail remetente"_s},
        {edtEmailDestinatario, u"EMAIL_DESTINATARIO"_s, u"E-mail destinatário(s)"_s},
    };
}

void TPaginaEmail::Carregar()
{
    LimitarCampos(CamposTexto(), u"TB_CONFIG"_s);
    // The record is the general page's too: loaded again, nothing typed yet.
    DmBackup->CarregarConfig();
    TRowSet &Config = DmBackup->cdsConfig;
    // With no record the controls keep what the constructor gave them.
    if (Config.IsEmpty())
        return;
    Config.First();
    Preencher(Config, DmBackup->SenhaIlegivel(u"EMAIL_SENHA"_s));
}

// Order matters: the record is made current and put in edit mode before Gravar(TRowSet &) sets its
// columns, and SalvarConfig comes last.
void TPaginaEmail::Gravar()
{
    TRowSet &Config = DmBackup->cdsConfig;
    Config.First();
    Config.Edit();
    Gravar(Config);
    DmBackup->SalvarConfig();
}

bool TPaginaEmail::Validar(QString *AMensagem, QWidget **AFoco)
{
    return ValidarCampos(CamposTexto(), AMensagem, AFoco);
}

void TPaginaEmail::Preencher(const TRowSet &AConfig)
{
    Preencher(AConfig, false);
}

void TPaginaEmail::Preencher(const TRowSet &AConfig, bool ASenhaIlegivel)
{
    // Without a configuration record the fields keep their initial values.
    if (!AConfig.Ativo() || AConfig.IsEmpty())
        return;
    chkEmailAtivo->setChecked(AConfig.AsFlag(u"EMAIL_ATIVO"_s));
    edtEmailSmtp->setText(AConfig.AsString(u"EMAIL_SMTP"_s));
    // A null port shows as an empty field, replacing the initial 587.
    edtEmailPorta->setText(AConfig.EhNulo(u"EMAIL_PORTA"_s) ? QString() : AConfig.AsString(u"EMAIL_PORTA"_s));
    chkEmailSSL->setChecked(AConfig.AsFlag(u"EMAIL_SSL"_s));
    edtEmailUsuario->setText(AConfig.AsString(u"EMAIL_USUARIO"_s));
    // An unreadable password is not shown as stored; the field is emptied and the hint beside it
    // made visible in the same step.
    edtEmailSenha->setText(ASenhaIlegivel ? QString() : AConfig.AsString(u"EMAIL_SENHA"_s));
    lblEmailSenhaIlegivel->setVisible(ASenhaIlegivel);
    edtEmailRemetente->setText(AConfig.AsString(u"EMAIL_REMETENTE"_s));
    edtEmailDestinatario->setText(AConfig.AsString(u"EMAIL_DESTINATARIO"_s));
    // Needed although toggled calls it too: that signal is silent when the state does not change.
    // The box starts unticked, so a stored "N" would otherwise leave the fields enabled.
    AtualizarCamposEmail();
}

void TPaginaEmail::Gravar(TRowSet &AConfig)
{
    AConfig.SetValor(u"EMAIL_ATIVO"_s, chkEmailAtivo->isChecked() ? u"S"_s : u"N"_s);
    AConfig.SetValor(u"EMAIL_SMTP"_s, edtEmailSmtp->text().trimmed());
    // The typed text goes through PortaSmtp, so the stored port can differ from the text in the
    // field.
    AConfig.SetValor(u"EMAIL_PORTA"_s, TSvcEmail::PortaSmtp(edtEmailPorta->text().trimmed()));
    AConfig.SetValor(u"EMAIL_SSL"_s, chkEmailSSL->isChecked() ? u"S"_s : u"N"_s);
    AConfig.SetValor(u"EMAIL_USUARIO"_s, edtEmailUsuario->text().trimmed());
    AConfig.SetValor(u"EMAIL_SENHA"_s, edtEmailSenha->text().trimmed());
    AConfig.SetValor(u"EMAIL_REMETENTE"_s, edtEmailRemetente->text().trimmed());
    AConfig.SetValor(u"EMAIL_DESTINATARIO"_s, edtEmailDestinatario->text().trimmed());
}

void TPaginaEmail::AtualizarCamposEmail()
{
    const bool Ativo = chkEmailAtivo->isChecked();
    // The list type is spelled out because the pointers have different classes and no common type
    // would be deduced. The main check box is left out, or it could not be ticked again once off.
    for (QWidget *W : std::initializer_list<QWidget *>{edtEmailSmtp, edtEmailPorta, edtEmailUsuario, edtEmailSenha,
                                                       edtEmailRemetente, edtEmailDestinatario, chkEmailSSL,
                                                       btnEmailTeste})
        W->setEnabled(Ativo);
}

// Server and recipient are required, checked in that order, with the focus moved to the first one
// missing. The other fields go to the mail service as typed, even when empty.
void TPaginaEmail::btnEmailTesteClick()
{
    if (edtEmailSmtp->text().trimmed().isEmpty()) {
        TCaixaMensagem::Aviso(u"Informe o servidor SMTP."_s);
        edtEmailSmtp->setFocus();
        return;
    }
    if (edtEmailDestinatario->text().trimmed().isEmpty()) {
        TCaixaMensagem::Aviso(u"Informe o e-mail destinatário."_s);
        edtEmailDestinatario->setFocus();
        return;
    }
    // Copied on the main thread, as the worker must not read widgets. The trimming matches Gravar,
    // so the test uses the same texts a save would store, except the port, which is passed on as
    // text.
    const QString Smtp = edtEmailSmtp->text().trimmed();
    const QString Porta = edtEmailPorta->text().trimmed();
    const bool Ssl = chkEmailSSL->isChecked();
    const QString Usuario = edtEmailUsuario->text().trimmed();
    const QString Senha = edtEmailSenha->text().trimmed();
    const QString Remetente = edtEmailRemetente->text().trimmed();
    const QString Destinatario = edtEmailDestinatario->text().trimmed();
    // Kept untrimmed, for the success message.
    const QString DestinatarioDigitado = edtEmailDestinatario->text();

    // Calling an unset std::function would throw, so without a provider the company name is empty.
    const QString Empresa = FEmpresa ? FEmpresa().trimmed() : QString();

    // The exchange may take up to the e-mail time limits: it runs on a worker
    // while the window, busy, keeps repainting; only "Cancelar teste" acts.
    BloquearJanela();
    // Tells a late answer from the current one. Test 1 is cancelled and test 2 started: FEnviando
    // is true again when the answer of test 1 arrives, but 1 differs from 2 and it is dropped.
    const int Teste = ++FTeste;
    const QPointer<TPaginaEmail> Pagina(this);
    // The lambda holds copies and must not name a member: that would capture the page itself,
    // which may be destroyed while the worker runs. Pagina turns null in that case and is looked
    // at on the main thread.
    FTrabalhadores.Iniciar([=] {
        TResultadoTeste R;
        // Exceptions become part of the result. If one left the lambda here, the answer would not
        // be posted and the page would stay blocked until the user cancelled.
        try {
            TSvcEmail Servico;   // no state of its own: one per test
            R.Enviado = Servico.EnviarTeste(Smtp, Porta, Ssl, Usuario, Senha, Remetente, Destinatario, Empresa);
        } catch (const std::exception &E) {
            R.Erro = true;
            R.MensagemErro = QString::fromUtf8(E.what());
        } catch (...) {
            R.Erro = true;
            R.MensagemErro = u"Erro desconhecido."_s;
        }
        // The application object outlives any window; the page may be gone
        // by now, which only the main thread may find out.
        NaThreadDe(QCoreApplication::instance(), [Pagina, R, DestinatarioDigitado, Teste] {
            // A cancelled test's answer is nobody's any more.
            if (Pagina && Pagina->FEnviando && Pagina->FTeste == Teste)
                Pagina->FimDoTeste(R, DestinatarioDigitado);
        });
    });
}

// Disables the direct children, and through them whatever they contain, but not the page itself: a
// disabled page would take the cancel button down with it.
void TPaginaEmail::BloquearJanela()
{
    FEnviando = true;
    const QList<QWidget *> Filhos = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *W : Filhos)
        W->setEnabled(false);
    // This button is a direct child too and was just disabled by the loop, so it has to be enabled
    // after it.
    btnCancelarTeste->setEnabled(true);
    btnCancelarTeste->setVisible(true);
    // Override cursors stack, so this one needs exactly one restore, in LiberarJanela or, if the
    // page closes first, in the destructor.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    emit OcupacaoMudou(true);
}

void TPaginaEmail::LiberarJanela()
{
    // Makes a second call harmless; restoring the cursor twice could remove one set by somebody
    // else.
    if (!FEnviando)
        return;
    FEnviando = false;
    QGuiApplication::restoreOverrideCursor();
    const QList<QWidget *> Filhos = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *W : Filhos)
        W->setEnabled(true);
    btnCancelarTeste->setVisible(false);
    // The loop enabled every direct child, so the rule of the main check box is applied again on
    // top.
    AtualizarCamposEmail();
    emit OcupacaoMudou(false);
}

// The worker is not stopped: the message may still be sent and arrive. Clearing FEnviando is what
// makes its answer unwanted.
void TPaginaEmail::CancelarTeste()
{
    LiberarJanela();
}

void TPaginaEmail::FimDoTeste(const TResultadoTeste &AResultado, const QString &ADestinatario)
{
    // The window is usable again before the box, which it parents.
    LiberarJanela();
    // Three outcomes: an exception with its text, a message sent, or a plain false from the
    // service, which carries no reason. Erro is looked at first because Enviado is also false
    // then.
    if (AResultado.Erro)
        TCaixaMensagem::Erro(u"Erro ao enviar e-mail:\r\n"_s + AResultado.MensagemErro);
    else if (AResultado.Enviado)
        TCaixaMensagem::Informacao(u"E-mail de teste enviado com sucesso!\r\nVerifique a caixa de entrada de: "_s
                                   + ADestinatario);
    else
        TCaixaMensagem::Erro(u"Falha ao enviar o e-mail de teste.\r\nVerifique as configurações SMTP e tente novamente."_s);
}
