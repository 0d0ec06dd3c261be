#pragma once

#include "ui/configuracoes/PaginaConfiguracao.h"
#include "util/Trabalhadores.h"

#include <QString>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TRowSet;

// The e-mail page of the configuration window: SMTP settings, recipients and
// the test e-mail. Its columns belong to the configuration record, loaded
// and saved together with the general page.
class TPaginaEmail : public TPaginaConfiguracao
{
    Q_OBJECT
public:
    explicit TPaginaEmail(QWidget *AParent = nullptr);
    ~TPaginaEmail() override;

    QString Titulo() const override;
    QString Subtitulo() const override;
    void Carregar() override;
    void Gravar() override;
    bool Validar(QString *AMensagem, QWidget **AFoco) override;
    // The company named in the test e-mail (the one typed on the general
    // page, when the window gives it).
    void DefinirEmpresa(std::function<QString()> AEmpresa) { FEmpresa = std::move(AEmpresa); }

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

    // Whether a test e-mail is on its way (the window is busy meanwhile:
    // only "Cancelar teste" responds).
    bool EnviandoTeste() const { return FEnviando; }
    // "Cancelar teste": the window is free again and the answer of the test
    // still out, when it comes, is dropped.
    void CancelarTeste();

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
    QPushButton *btnCancelarTeste = nullptr;

    QList<TCampoTexto> CamposTexto() const;

    bool FEnviando = false;
    int FTeste = 0; // number of the test whose answer is awaited
    std::function<QString()> FEmpresa;
    TTrabalhadores FTrabalhadores;
};
