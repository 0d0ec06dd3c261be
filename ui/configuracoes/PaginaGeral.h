#pragma once

#include "ui/configuracoes/PaginaConfiguracao.h"
#include "util/Trabalhadores.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TRowSet;
class TSecaoAnomalias;
class TSecaoCriptografia;

// The general page of the configuration window: company, working folder,
// general options, the gbak settings with their test, and the rclone
// settings. Its columns belong to the configuration record.
class TPaginaGeral : public TPaginaConfiguracao
{
    Q_OBJECT
public:
    explicit TPaginaGeral(QWidget *AParent = nullptr);
    ~TPaginaGeral() override;

    QString Titulo() const override;
    QString Subtitulo() const override;
    // From the store's configuration record.
    void Carregar() override;
    // Into the configuration record, saved at once.
    void Gravar() override;
    void ColetarValidacao(TDadosValidacao &ADados) const override;
    bool Validar(QString *AMensagem, QWidget **AFoco) override;
    QWidget *Campo(TCampoValidacao ACampo) const override;

    // Copies the columns of the configuration record (current row) into the
    // controls. ASenhaIlegivel: the stored gbak password could not be opened,
    // so the field stays empty with a hint asking for it again.
    void Preencher(const TRowSet &AConfig, bool ASenhaIlegivel);
    // Puts the controls' values into the configuration record (current row);
    // only columns whose value changed are touched. The caller saves it.
    void Gravar(TRowSet &AConfig) const;

    // Browse buttons and the gbak test.
    void EscolherPastaTemp();
    void LocalizarGbak();
    void LocalizarBanco();
    void LocalizarRclone();
    // Opens the ERP database with these settings (on a worker) and shows
    // what was found or what failed.
    void TestarGbak();
    // Reaches the rclone remote of the settings (on a worker).
    void TestarRclone();

    QLineEdit *edtGeralEmpresa = nullptr;
    QLineEdit *edtGeralCnpj = nullptr;
    QLineEdit *edtGeralPastaTemp = nullptr;
    QLineEdit *edtGeralManterBackups = nullptr;
    QCheckBox *chkGeralVerificarZip = nullptr;
    QCheckBox *chkGeralMissedBackup = nullptr;
    QCheckBox *chkGeralTestarRestauracao = nullptr;
    QCheckBox *chkGeralCopiaConsistente = nullptr;
    QLineEdit *edtGeralAlertaDias = nullptr;
    QLineEdit *edtGeralGbakPath = nullptr;
    QLineEdit *edtGeralGbakBanco = nullptr;
    QLineEdit *edtGeralGbakHost = nullptr;
    QLineEdit *edtGeralGbakPorta = nullptr;
    QLineEdit *edtGeralGbakUsuario = nullptr;
    QLineEdit *edtGeralGbakSenha = nullptr;
    QLabel *lblGeralSenhaIlegivel = nullptr;
    QLineEdit *edtGeralRclonePath = nullptr;
    QLineEdit *edtGeralRcloneNome = nullptr;
    QLineEdit *edtGeralRcloneRemote = nullptr;
    QPushButton *btnGeralPastaTemp = nullptr;
    QPushButton *btnGeralGbakPath = nullptr;
    QPushButton *btnGeralGbakBanco = nullptr;
    QPushButton *btnGeralGbakTeste = nullptr;
    QPushButton *btnGeralRclonePath = nullptr;
    QPushButton *btnGeralRcloneTeste = nullptr;
    TSecaoAnomalias *secGeralAnomalias = nullptr;   // size check and monitor
    TSecaoCriptografia *secGeralCriptografia = nullptr;   // archive encryption

private:
    QList<TCampoTexto> CamposTexto() const;
    TTrabalhadores FTestes;
};

// Folder picker of the configuration window ("Selecionar pasta"): a
// confirmed choice replaces the field's text, a cancelled one changes nothing.
void EscolherPastaPara(QLineEdit *AEdit);
