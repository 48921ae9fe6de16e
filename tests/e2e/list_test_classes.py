"""Prints the test classes of the end-to-end modules, one `module.Class` a line, for ctest:
each class is a test of its own (it starts its own desktop and client), so the scheduler can
run them side by side. A class that sets `RUN_METHODS_APART = True` (one that takes minutes)
is listed a method a line, `module.Class.test_x`, each method with a desktop and client of its
own. Reads the sources only; nothing is imported or started."""

import ast
import pathlib
import sys


def test_classes(path):
    tree = ast.parse(path.read_text(), str(path))
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def has_tests(node, seen=()):
        if any(isinstance(item, ast.FunctionDef) and item.name.startswith("test") for item in node.body):
            return True
        # Tests inherited from a class of the same module.
        return any(isinstance(base, ast.Name) and base.id in classes and base.id not in seen
                   and has_tests(classes[base.id], (*seen, node.name)) for base in node.bases)

    # A class whose tests are inherited by another class of the module is a base, not a test.
    bases = {base.id for node in classes.values() for base in node.bases if isinstance(base, ast.Name)}
    names = []
    for name, node in classes.items():
        if name in bases or not has_tests(node):
            continue
        if runs_methods_apart(node):
            names += [f"{name}.{item.name}" for item in node.body
                      if isinstance(item, ast.FunctionDef) and item.name.startswith("test")]
        else:
            names.append(name)
    return names


def runs_methods_apart(node):
    for item in node.body:
        if isinstance(item, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "RUN_METHODS_APART"
                                                for t in item.targets):
            return isinstance(item.value, ast.Constant) and item.value.value is True
    return False


def main(folder):
    for path in sorted(pathlib.Path(folder).glob("test_*.py")):
        for name in test_classes(path):
            print(f"{path.stem}.{name}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent)
