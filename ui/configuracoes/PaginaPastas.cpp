#include "ui/configuracoes/PaginaPastas.h"

TPaginaPastas::TPaginaPastas(QWidget *AParent) : QWidget(AParent) {}
TPaginaPastas::~TPaginaPastas() = default;
void TPaginaPastas::PreencherGrupos() {}
void TPaginaPastas::GravarPastas() {}
bool TPaginaPastas::ValidarFiltros(QString *, QWidget **)
{
    return true;
}
