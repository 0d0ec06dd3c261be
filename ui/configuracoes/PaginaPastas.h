#pragma once

#include "ui/configuracoes/PaginaConfiguracao.h"

#include <QMap>
#include <QString>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

// The ERP folders page of the configuration window: the folder groups list
// (each with its "Ativo" box) and the folders grid of the selected group.
// What is typed for a group is kept while other groups are shown, and the
// save writes every group visited during the opening.
class TPaginaPastas : public TPaginaConfiguracao
{
    Q_OBJECT
public:
    explicit TPaginaPastas(QWidget *AParent = nullptr);
    ~TPaginaPastas() override;

    QString Titulo() const override;
    QString Subtitulo() const override;
    // Loaded the first time the page is shown.
    bool CarregaAoAbrir() const override { return false; }
    void Carregar() override { PreencherGrupos(); }
    void Gravar() override { GravarPastas(); }
    void ColetarValidacao(TDadosValidacao &ADados) const override;
    bool Validar(QString *AMensagem, QWidget **AFoco) override { return ValidarFiltros(AMensagem, AFoco); }

    // Loads the groups list and shows the first group; forgets what was
    // typed before.
    void PreencherGrupos();
    // Writes the folders of every group visited and the "Ativo" state of
    // every group; nothing before PreencherGrupos.
    void GravarPastas();
    // Checks the filters of every visited group that has folders. False
    // with the message to show and the control to focus (the offending
    // group is then shown) when a filter cannot be used.
    bool ValidarFiltros(QString *AMensagem, QWidget **AFoco);
    // Folders of the active groups: as typed for the groups visited, as
    // stored for the others (all stored ones before the page was loaded).
    QList<TPastaOrigem> PastasAtivas() const;

private:
    // A group as edited in this opening.
    struct TEdicaoGrupo {
        QStringList Pastas;
        bool Subpastas = false;
        QString Filtro;
    };

    void ConfigurarGradePastas();
    // Keeps what the grid and the options show for the group on screen.
    void GuardarGrupoNaTela();
    void MostrarGrupo(const TEdicaoGrupo &AGrupo);
    // The group as stored.
    static TEdicaoGrupo GrupoGravado(int AIdGrupo);
    // Look of a group entry for its "Ativo" box.
    static void AtualizarItemGrupo(class QListWidgetItem *AItem);
    // Shows the filter typed the way it will be stored, when it can be read.
    void edtPastaFiltroExit();
    // Loads the folders of the group at row ALinha of the list.
    void lbxGruposClick(int ALinha);
    void btnAddPastaClick();
    void btnBrowsePastaClick();
    void btnDelPastaClick();
    // Id of the selected group; 0 when none is selected.
    int IdGrupoSelecionado() const;
    // Ends an edit still open in the grid, so its text counts.
    void ConfirmarEdicao();
    QString TextoLinha(int ALinha) const;
    void DefinirTextoLinha(int ALinha, const QString &ATexto);
    // Trimmed, non-empty folder texts of the grid, in order.
    QStringList PastasDaGrade() const;

    QListWidget *lbxGrupos = nullptr;
    QTableWidget *grdPastas = nullptr;
    QPushButton *btnAddPasta = nullptr;
    QPushButton *btnBrowsePasta = nullptr;
    QPushButton *btnDelPasta = nullptr;
    QCheckBox *chkPastaSubpastas = nullptr;
    QLineEdit *edtPastaFiltro = nullptr;

    QMap<int, TEdicaoGrupo> FEdicoes; // by group id: the groups visited
    int FIdGrupoNaTela = 0;
};
