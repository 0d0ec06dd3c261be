#pragma once

#include "util/Trabalhadores.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TRowSet;

// The e-mail page of the configuration window: SMTP settings, recipients and
// the test e-mail. Its columns belong to the configuration record, loaded
// and saved together with the general page.
class TPaginaEmail : public QWidget
{
    Q_OBJECT
public:
    explicit TPaginaEmail(QWidget *AParent = nullptr);
    ~TPaginaEmail() override;

    // Copies the e-mail columns of the configuration record (current row)
    // into the controls and applies the enable rule.
    void Preencher(const TRowSet &AConfig);
    // The same; ASenhaIlegivel: the stored password could not be opened, so
    // the field stays empty and a hint asks for it again.
    void Preencher(const TRowSet &AConfig, bool ASenhaIlegivel);
    // Puts the controls' values into the configuration record, which the
    // caller has in edit mode; the caller saves it.
    void Gravar(TRowSet &AConfig);
    // Enable rule of the e-mail fields.
    void AtualizarCamposEmail();

    // Whether a test e-mail is on its way (the window is blocked meanwhile).
    bool EnviandoTeste() const { return FEnviando; }

private:
    // Outcome of a test e-mail, handed from the worker to the window.
    struct TResultadoTeste {
        bool Enviado = false;
        bool Erro = false;
        QString MensagemErro;
    };

    void btnEmailTesteClick();
    void BloquearJanela();
    void LiberarJanela();
    void FimDoTeste(const TResultadoTeste &AResultado, const QString &ADestinatario);

    QCheckBox *chkEmailAtivo = nullptr;
    QLineEdit *edtEmailSmtp = nullptr;
    QLineEdit *edtEmailPorta = nullptr;
    QCheckBox *chkEmailSSL = nullptr;
    QLineEdit *edtEmailUsuario = nullptr;
    QLineEdit *edtEmailSenha = nullptr;
    QLabel *lblEmailSenhaIlegivel = nullptr;
    QLineEdit *edtEmailRemetente = nullptr;
    QLineEdit *edtEmailDestinatario = nullptr;
    QPushButton *btnEmailTeste = nullptr;

    // The window blocked while the test e-mail is out (null otherwise).
    QPointer<QWidget> FBloqueio;
    bool FEnviando = false;
    TTrabalhadores FTrabalhadores;
};
