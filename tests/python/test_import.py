import tezu


def test_module_imports():
    assert tezu.__name__ == "tezu"
