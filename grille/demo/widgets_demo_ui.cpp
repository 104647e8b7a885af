/*
 * Builds four screens on an Application handed in by the caller and makes each one the root, with
 * the mouse on. The returned WidgetsDemo shares its result string with the callbacks: those of the
 * form and the log write it, while the table and the tree leave it empty. Nothing here runs the
 * event loop; the caller does that afterwards.
 */
#include "grille/demo/widgets_demo_ui.h"

#include "grille/dropdown.h"
#include "grille/form.h"
#include "grille/inputfield.h"
#include "grille/modal.h"
#include "grille/panels.h"
#include "grille/slider.h"
#include "grille/table.h"
#include "grille/treeview.h"

namespace grille::demo {

WidgetsDemo BuildFormDemo(Application& app) {
  WidgetsDemo demo;
  auto form = NewForm();
  form->SetBorder(true);
  form->SetTitle("settings");
  auto name = form->AddInputField("Name", "", 20, nullptr, nullptr);
  name->SetAutocompleteFunc([](const std::string& text) {
    std::vector<ListItemPtr> items;
    if (text.empty()) return items;
    for (const char* word : {"alice", "albert", "bob", "carol"}) {
      // rfind with position 0 can match only at the start: "al" keeps alice and albert, and "A"
      // matches nothing, as case counts.
      if (std::string(word).rfind(text, 0) == 0) items.push_back(NewListItem(word));
    }
    return items;
  });
  auto colour = form->AddDropDownSimple("Colour", 0, nullptr, {"red", "green", "blue"});
  auto notify = form->AddCheckBox("Notify", "", false, nullptr);
  auto level = form->AddSlider("Level", 0, 100, 10, nullptr);
  auto panels = NewPanels();
  auto modal = NewModal();
  modal->SetText("Save these settings?");
  modal->AddButtons({"OK", "Cancel"});
  Application* a = &app;
  auto result = demo.result;
  // panels comes to own both the modal and the form, so strong pointers in their callbacks would
  // form a cycle that is never freed.
  std::weak_ptr<Panels> weak_panels = panels;
  std::weak_ptr<Form> weak_form = form;
  modal->SetDoneFunc([=](int index, const std::string&) {
    auto p = weak_panels.lock();
    if (!p) return;
    // OK is the first button, so index 0; another index hides the dialog and gives the focus back
    // to the form.
    if (index == 0) {
      *result =
          "name=" + name->GetText() + " colour=" +
          (colour->GetCurrentOption().second ? colour->GetCurrentOption().second->GetText() : "") +
          " notify=" + (notify->IsChecked() ? "true" : "false") +
          " level=" + std::to_string(level->GetProgress());
      a->Stop();
      return;
    }
    p->HidePanel("confirm");
    if (auto f = weak_form.lock()) a->SetFocus(f);
  });
  form->AddButton("OK", [=] {
    if (auto p = weak_panels.lock()) p->ShowPanel("confirm");
  });
  panels->AddPanel("form", form, true, true);
  // Added hidden; the form's OK button shows it.
  panels->AddPanel("confirm", modal, true, false);
  app.EnableMouse(true);
  app.SetRoot(panels, true);
  return demo;
}

std::string DemoLogLine(int i) {
  return "[yellow]" + std::to_string(i) + "[-] request [\"req-" + std::to_string(i) + "\"]req-" +
         std::to_string(i) + "[\"\"] done\n";
}

WidgetsDemo BuildLogDemo(Application& app) {
  WidgetsDemo demo;
  auto view = NewTextView();
  view->SetBorder(true);
  view->SetTitle("log");
  view->SetDynamicColors(true);
  view->SetRegions(true);
  // Set before text arrives, so that the view follows the end while lines are added.
  view->ScrollToEnd();
  auto result = demo.result;
  view->SetClickedFunc([result](const std::string& id) { *result = "clicked " + id; });
  demo.log = view;
  app.EnableMouse(true);
  app.SetRoot(view, true);
  return demo;
}

WidgetsDemo BuildTableDemo(Application& app) {
  WidgetsDemo demo;
  auto table = NewTable();
  table->SetBorders(true);
  table->SetFixed(1, 0);
  table->SetSelectable(true, false);
  table->SetCellSimple(0, 0, "[yellow]Name");
  table->SetCellSimple(0, 1, "[yellow]Size");
  const char* names[] = {"delta", "alpha", "echo", "charlie", "bravo"};
  for (int i = 0; i < 5; ++i) {
    table->SetCellSimple(i + 1, 0, names[i]);
    // Gives the sizes 0, 4, 8, 1 and 5, which are unsorted at first.
    table->SetCellSimple(i + 1, 1, std::to_string((i * 37) % 11));
  }
  app.EnableMouse(true);
  app.SetRoot(table, true);
  return demo;
}

WidgetsDemo BuildTreeDemo(Application& app) {
  WidgetsDemo demo;
  auto root = NewTreeNode("/");
  for (const char* dir : {"etc", "usr", "var"}) {
    auto node = NewTreeNode(dir);
    for (const char* file : {"a", "b"}) node->AddChild(NewTreeNode(file));
    node->SetExpanded(false);
    root->AddChild(node);
  }
  auto tree = NewTreeView();
  tree->SetRoot(root);
  tree->SetCurrentNode(root);
  // On a leaf the flip shows nothing, as there are no children to hide.
  tree->SetSelectedFunc([](const TreeNodePtr& node) { node->SetExpanded(!node->IsExpanded()); });
  app.EnableMouse(true);
  app.SetRoot(tree, true);
  return demo;
}

}  // namespace grille::demo
